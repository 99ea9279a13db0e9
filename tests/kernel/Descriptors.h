#pragma once

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace kernel_test {

// How many of the calling process's descriptors lead into `objects` (the directory itself, its files,
// deleted ones too): in a process whose calls have all returned, one for each object its registry lists.
inline int DescriptorsInto(const std::string& objects) {
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return -1;
    int found = 0;
    while (const dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(descriptors))
            continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const std::string path(target, static_cast<std::size_t>(length));
        if (path == objects || path.starts_with(objects + "/"))
            ++found;
    }
    closedir(descriptors);
    return found;
}

} // namespace kernel_test
