#pragma once

#include "kernel/Testing.h"

#include <cstdlib>
#include <filesystem>
#include <string>

// A directory of the run's own for the named objects, removed at the end, so that runs never share
// chopsticks with each other or with a running copy of the program.
class ObjectDirectory {
public:
    explicit ObjectDirectory(const std::string& prefix = "objects") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
        kernel::testing::SetObjectDirectory(path_);
    }
    ~ObjectDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ObjectDirectory(const ObjectDirectory&) = delete;
    ObjectDirectory& operator=(const ObjectDirectory&) = delete;

    const std::string& Path() const { return path_; }

    // The file that backs the named object, wherever the kernel layer keeps it below the directory.
    std::filesystem::path FileOf(const std::string& name) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
            if (entry.path().filename() == name)
                return entry.path();
        return {};
    }

private:
    std::string path_;
};
