#pragma once

#include <filesystem>
#include <string>

// A directory of the run's own (mkdtemp), removed with everything below it at the end.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& prefix);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The named objects of this process kept in a directory of the run's own, so that runs never share
// chopsticks with each other or with a running copy of the program. With `below`, the objects live in
// that subdirectory of the run's directory, which the kernel layer creates itself.
class ObjectDirectory {
public:
    explicit ObjectDirectory(const std::string& prefix = "objects", const std::string& below = {});

    // The run's directory; the objects' directory is Path().
    const std::string& Root() const { return root_.Path(); }
    const std::string& Path() const { return path_; }

    // The file that backs the named object, wherever the kernel layer keeps it below the directory.
    std::filesystem::path FileOf(const std::string& name) const;

private:
    TemporaryDirectory root_;
    std::string path_;
};
