#include "KernelTestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

using namespace kernel_test;

namespace {

constexpr uid_t kOtherUser = 65534;

mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

void MakeFile(const std::string& path, mode_t mode) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

struct Squat {
    const char* label;
    // Prepares the object directory (made 0700 by SetObjectDirectory) and the name's file so they are not
    // ours alone.
    void (*prepare)(const std::string& directory, const std::string& file);
};

std::ostream& operator<<(std::ostream& out, const Squat& c) {
    return out << c.label;
}

const Squat kSquats[] = {
    {"FileOfAnotherUser",
     [](const std::string&, const std::string& file) {
         MakeFile(file, 0600);
         ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0);
     }},
    {"FileOpenToAll", [](const std::string&, const std::string& file) { MakeFile(file, 0666); }},
    {"FileOpenToGroup", [](const std::string&, const std::string& file) { MakeFile(file, 0640); }},
    {"FileIsASymbolicLink",
     [](const std::string& directory, const std::string& file) {
         MakeFile(directory + "/target", 0600);
         ASSERT_EQ(symlink((directory + "/target").c_str(), file.c_str()), 0);
     }},
    {"DirectoryOpenToOthers",
     [](const std::string& directory, const std::string&) { ASSERT_EQ(chmod(directory.c_str(), 0755), 0); }},
    {"DirectoryOfAnotherUser",
     [](const std::string& directory, const std::string&) {
         ASSERT_EQ(chown(directory.c_str(), kOtherUser, kOtherUser), 0);
     }},
};

class Squatted : public KernelTest, public ::testing::WithParamInterface<Squat> {};

TEST_P(Squatted, NameIsRefused) {
    const std::string name = Name("squat");
    ASSERT_EQ(ModeOf(objects_), 0700u);
    GetParam().prepare(objects_, FileOf(name));
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "create");
        SetLastError(ERROR_SUCCESS);
        HANDLE handle = open ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str())
                             : CreateSemaphoreA(nullptr, 1, 1, name.c_str());
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}

INSTANTIATE_TEST_SUITE_P(Ownership, Squatted, ::testing::ValuesIn(kSquats),
                         [](const auto& info) { return std::string(info.param.label); });

class Umasked : public KernelTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(Umasked, FilesAre0600AndDirectories0700) {
    const mode_t previous = umask(GetParam());
    const std::string nested = root_ + "/nested";
    kernel::testing::SetObjectDirectory(nested);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 1, Name("mode").c_str());
    umask(previous);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(ModeOf(nested + "/" + Name("mode")), 0600u);
    EXPECT_EQ(ModeOf(nested), 0700u);
    CloseHandle(semaphore);
}

INSTANTIATE_TEST_SUITE_P(Modes, Umasked, ::testing::Values(0, 022, 077, 0277, 0777));

// Points XDG_RUNTIME_DIR at a directory of the test and drops the test's object directory, for the
// scope's life.
class DefaultDirectory {
public:
    DefaultDirectory(const std::string& runtime, const std::string& objects) : objects_(objects) {
        if (const char* saved = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = saved;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        kernel::testing::SetObjectDirectory("");
    }
    ~DefaultDirectory() {
        kernel::testing::SetObjectDirectory(objects_);
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    DefaultDirectory(const DefaultDirectory&) = delete;
    DefaultDirectory& operator=(const DefaultDirectory&) = delete;

private:
    std::string objects_;
    std::optional<std::string> saved_;
};

TEST_F(KernelTest, DefaultDirectoryIsUnderTheRuntimeDirectory) {
    const std::string runtime = root_ + "/runtime";
    const std::string file = runtime + "/kernel-semaphores/" + Name("default");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    HANDLE semaphore;
    {
        DefaultDirectory scope(runtime, objects_);
        semaphore = CreateSemaphoreA(nullptr, 1, 1, Name("default").c_str());
    }
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(ModeOf(runtime + "/kernel-semaphores"), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    CloseHandle(semaphore);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(KernelTest, RuntimeDirectoryOpenToOthersIsRefused) {
    const std::string runtime = root_ + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
    DefaultDirectory scope(runtime, objects_);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 1, 1, Name("default").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace
