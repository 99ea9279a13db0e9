#pragma once

// Where `paleczki --svg FILE` puts the picture: the picture replaces FILE whole or not at all, and
// nothing that the inspector did not make is ever removed or emptied.

#include <optional>
#include <string>
#include <sys/types.h>

namespace inspector {

class PictureFile {
public:
    // Checks `path` before anything is read. Refuses (nullopt, `error` in Polish) what is not a regular
    // file (a folder, a device, a FIFO, a socket), a symbolic link that leads nowhere, and a folder in
    // which no new file can be made. A symbolic link is followed: the file it leads to is replaced and
    // the link stays.
    static std::optional<PictureFile> Check(const std::string& path, std::string& error);

    // Writes `content` into a new file beside the target (with the old file's mode, or the usual one),
    // syncs it and renames it into place. On failure the old file stays as it was, the new one is gone,
    // and `error` says why. Ctrl+C and the like wait until one or the other has happened.
    bool Replace(const std::string& content, std::string& error) const;

    // The file that is replaced: `path`, or where its symbolic links lead.
    const std::string& Target() const { return target_; }

private:
    PictureFile() = default;

    std::string path_;   // as the user gave it, for messages
    std::string target_; // the regular file, or the name of a new one
    std::string folder_; // the target's folder
    bool existed_ = false;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
};

} // namespace inspector
