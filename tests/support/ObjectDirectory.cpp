/*
 * TemporaryDirectory creates a unique directory with mkdtemp and deletes the whole tree when
 * destroyed. ObjectDirectory owns one, points the kernel's named objects at it or at a
 * subdirectory, and finds an object's backing file by name.
 */
#include "ObjectDirectory.h"

#include "kernel/Testing.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created path.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // Nothing of the run can go on without it, and a test's assertion cannot leave a constructor.
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ObjectDirectory::ObjectDirectory(const std::string& prefix, const std::string& below)
    : root_(prefix), path_(below.empty() ? root_.Path() : root_.Path() + "/" + below) {
    kernel::testing::SetObjectDirectory(path_);
}

std::filesystem::path ObjectDirectory::FileOf(const std::string& name) const {
    std::error_code ignored;
    // The first match in the walk's order is returned. The result is an empty path when no match
    // is found or the walk fails.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->path().filename() == name)
            return it->path();
    return {};
}
