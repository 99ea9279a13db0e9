/*
 * Checks that a semaphore name is refused when its file or the object directory could have been
 * made, owned or opened up by someone else, and that the default place under XDG_RUNTIME_DIR is
 * made with tight modes. The KernelTest fixture supplies `root`, the object directory `objects`,
 * `Name` and `FileOf`. `Squats` drives one parameterised test that spoils either the directory or
 * the name's file and expects a refusal with a matching reason, path and type. `DefaultDirectory`
 * swaps the runtime variable and clears the object directory for one scope, so the kernel picks
 * its default. Tests that need another user, a mount namespace or a full disk run their bodies
 * through `AsAnotherUser` or `InChild`.
 */
#include "KernelTestSupport.h"

#include "kernel/Failure.h"
#include "kernel/Objects.h"
#include "kernel/Reader.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

using namespace kernel_test;

namespace {

// Used as the owner of squatted paths and as the identity that `AsAnotherUser` runs as; the tests
// need it to differ from the user running them.
constexpr uid_t OtherUser = 65534;

// Masking with 07777 drops the file-type bits, leaving permissions plus set-id and sticky bits. If
// stat fails, a nonfatal failure is recorded and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

void MakeFile(const std::string& path, mode_t mode) {
    // O_EXCL makes this fail if the name already exists, so each case starts from a fresh file.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    // The mode given to open is cut by the umask (0666 under umask 022 would become 0644), so
    // fchmod sets the exact mode the case needs.
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

// Binding leaves a socket file at `path` that remains after the descriptor is closed, which is all
// the NameIsASocket case needs.
void MakeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path plus its terminator must fit in sun_path, or strcpy would run past it.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

enum class Where { File, Directory };

// One way of taking a name first, together with the refusal the kernel must give for it.
struct Squat {
    const char* label;
    // Prepares the object directory (made 0700 by SetObjectDirectory) and the name's file so they are not
    // ours alone.
    void (*prepare)(const std::string& directory, const std::string& file);
    Where where; // the path that the reason names
    kernel::objects::Reason why;
    // 0 for reasons that are about ownership or permissions rather than what kind of object is
    // there.
    unsigned type; // what stands there (S_IFMT), where the reason names it
};

// Lets gtest print a parameter by its label rather than its bytes.
std::ostream& operator<<(std::ostream& out, const Squat& c) {
    return out << c.label;
}

using kernel::objects::Reason;

const Squat Squats[] = {
    {"FileOfAnotherUser",
     [](const std::string&, const std::string& file) {
         // The file is created with our own tight mode first, so the only thing wrong with it is
         // its owner after the chown.
         MakeFile(file, 0600);
         ASSERT_EQ(chown(file.c_str(), OtherUser, OtherUser), 0);
     },
     Where::File, Reason::OwnedByAnotherUser, 0},
    {"FileOpenToAll", [](const std::string&, const std::string& file) { MakeFile(file, 0666); }, Where::File,
     Reason::OpenToOthers, 0},
    {"FileOpenToGroup", [](const std::string&, const std::string& file) { MakeFile(file, 0640); },
     Where::File, Reason::OpenToOthers, 0},
    {"FileIsASymbolicLink",
     [](const std::string& directory, const std::string& file) {
         // The link points at a regular 0600 file of ours, so only the link itself is wrong; the
         // expected type S_IFLNK shows the name is judged without following it.
         MakeFile(directory + "/target", 0600);
         ASSERT_EQ(symlink((directory + "/target").c_str(), file.c_str()), 0);
     },
     Where::File, Reason::NotARegularFile, S_IFLNK},
    {"NameIsADirectory",
     [](const std::string&, const std::string& file) { ASSERT_EQ(mkdir(file.c_str(), 0700), 0); },
     Where::File, Reason::NotARegularFile, S_IFDIR},
    {"NameIsASocket", [](const std::string&, const std::string& file) { MakeSocket(file); }, Where::File,
     Reason::NotARegularFile, S_IFSOCK},
    {"NameIsANamedPipe",
     [](const std::string&, const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
     Where::File, Reason::NotARegularFile, S_IFIFO},
    {"DirectoryOpenToOthers",
     [](const std::string& directory, const std::string&) { ASSERT_EQ(chmod(directory.c_str(), 0755), 0); },
     Where::Directory, Reason::OpenToOthers, 0},
    {"DirectoryOfAnotherUser",
     [](const std::string& directory, const std::string&) {
         // The directory keeps its 0700 mode, so the only fault is its owner.
         ASSERT_EQ(chown(directory.c_str(), OtherUser, OtherUser), 0);
     },
     Where::Directory, Reason::OwnedByAnotherUser, 0},
};

class Squatted : public KernelTest, public ::testing::WithParamInterface<Squat> {};

TEST_P(Squatted, NameIsRefusedSayingWhatIsWrongAndWhere) {
    const std::string name = Name("squat");
    // Precondition: the fixture's directory is private, so only `prepare` makes it wrong.
    ASSERT_EQ(ModeOf(objects), 0700u);
    GetParam().prepare(objects, FileOf(name));
    // The reported path is either the name's file or the directory itself, depending on where the
    // case put the fault.
    const std::string path = GetParam().where == Where::File ? FileOf(name) : objects;
    // Both opening and creating must refuse; neither may take over or replace what is squatted.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "create");
        // Cleared on each pass so that an ERROR_ACCESS_DENIED left over from the previous pass
        // cannot satisfy the check.
        SetLastError(ERROR_SUCCESS);
        HANDLE handle = open ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str())
                             : CreateSemaphoreA(nullptr, 1, 1, name.c_str());
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        const kernel::objects::Problem problem = kernel::LastFailure();
        EXPECT_EQ(problem.reason, GetParam().why);
        EXPECT_EQ(problem.path, path);
        EXPECT_EQ(problem.type, GetParam().type);
        // The full text is the path, then ": ", then the polished reason, e.g. "<objects>: "
        // followed by the directory-open-to-others wording.
        EXPECT_EQ(kernel::LastFailureReason(), path + ": " + kernel::objects::PolishReason(problem));
    }
}

// The name generator turns each label into the test's name, e.g.
// Ownership/Squatted.NameIsRefusedSayingWhatIsWrongAndWhere/FileOpenToAll.
INSTANTIATE_TEST_SUITE_P(Ownership, Squatted, ::testing::ValuesIn(Squats),
                         [](const auto& info) { return std::string(info.param.label); });

// Sets XDG_RUNTIME_DIR, or unsets it (null). The tests change it while no other thread of theirs runs.
void SetRuntimeDirectory(const char* runtime) {
    if (runtime != nullptr)
        setenv("XDG_RUNTIME_DIR", runtime, 1); // NOLINT(concurrency-mt-unsafe)
    else
        unsetenv("XDG_RUNTIME_DIR"); // NOLINT(concurrency-mt-unsafe)
}

// Points XDG_RUNTIME_DIR at a directory of the test and drops the test's object directory, for the
// scope's life.
class DefaultDirectory {
public:
    // An absent variable is kept as an empty optional, distinct from an empty value, so the
    // destructor can unset it rather than set it to "".
    DefaultDirectory(const std::string& runtime, const std::string& objects) : objects_(objects) {
        if (const char* saved = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = saved;
        SetRuntimeDirectory(runtime.c_str());
        // With no object directory set, the kernel has to choose its default, which is found under
        // the runtime directory just set.
        kernel::testing::SetObjectDirectory("");
    }
    // Undoes the constructor in reverse: the fixture's object directory comes back first, then the
    // runtime variable, or its absence.
    ~DefaultDirectory() {
        kernel::testing::SetObjectDirectory(objects_);
        SetRuntimeDirectory(saved_ ? saved_->c_str() : nullptr);
    }
    // A copy would restore the environment a second time from stale values.
    DefaultDirectory(const DefaultDirectory&) = delete;
    DefaultDirectory& operator=(const DefaultDirectory&) = delete;

private:
    std::string objects_;
    std::optional<std::string> saved_;
};

TEST_F(KernelTest, DefaultDirectoryIsUnderTheRuntimeDirectory) {
    const std::string runtime = root + "/runtime";
    const std::string file = runtime + "/kernel-semaphores/" + Name("default");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    // Assigned inside the scope so that the handle outlives the changed environment and can be
    // checked and closed afterwards.
    HANDLE semaphore;
    {
        DefaultDirectory scope(runtime, objects);
        semaphore = CreateSemaphoreA(nullptr, 1, 1, Name("default").c_str());
    }
    ASSERT_NE(semaphore, nullptr);
    // The kernel made `kernel-semaphores` itself, so its mode shows what the kernel chose, not
    // what the test chose.
    EXPECT_EQ(ModeOf(runtime + "/kernel-semaphores"), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    CloseHandle(semaphore);
    // Closing the only handle removes the semaphore's file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(KernelTest, RuntimeDirectoryOpenToOthersIsRefused) {
    const std::string runtime = root + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    // Set explicitly after mkdir because mkdir's mode is cut by the umask and could not reach
    // 0777.
    ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
    DefaultDirectory scope(runtime, objects);
    EXPECT_EQ(CreateSemaphoreA(nullptr, 1, 1, Name("default").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The default place under a runtime directory that the kernel creates itself, as another user under
// each umask: the modes are set before anything uses the new directory or file.
class Umasked : public KernelTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(Umasked, FilesAre0600AndDirectories0700) {
    const std::string runtime = root + "/runtime";
    const std::string name = Name("mode");
    // Handing `root` to the other user lets that user make `runtime` inside it.
    ASSERT_EQ(chown(root.c_str(), OtherUser, OtherUser), 0);
    const mode_t mask = GetParam();
    const int status = AsAnotherUser(OtherUser, [&] {
        // chmod follows mkdir because the umask may cut 0700; under mask 0777 the directory would
        // be 0000 and nothing could be made in it.
        if (mkdir(runtime.c_str(), 0700) != 0 || chmod(runtime.c_str(), 0700) != 0)
            return false;
        SetRuntimeDirectory(runtime.c_str());
        kernel::testing::SetObjectDirectory("");
        // Set only after `runtime` exists, so the mask applies to the directory and file that the
        // kernel makes itself.
        umask(mask);
        HANDLE created = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
        HANDLE opened = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
        struct stat directory {};
        struct stat file {};
        return created != nullptr && opened != nullptr &&
               stat((runtime + "/kernel-semaphores").c_str(), &directory) == 0 &&
               stat((runtime + "/kernel-semaphores/" + name).c_str(), &file) == 0 &&
               (directory.st_mode & 07777) == 0700 && (file.st_mode & 07777) == 0600;
    });
    EXPECT_EQ(status, 0);
}

// Under 0277 a plain create with 0600 would give 0400, and under 0477 it would give 0200; only a
// mode set after creation gives 0600 under every mask listed.
INSTANTIATE_TEST_SUITE_P(Modes, Umasked, ::testing::Values(0, 022, 077, 0277, 0477, 0777));

// Without XDG_RUNTIME_DIR, the place must be one that no other user can take first.
class Fallback : public KernelTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Fallback, CannotBeTakenFirstByAnotherUser) {
    // The environment is saved, cleared, asked about and restored before any assertion can end the
    // test early.
    std::optional<std::string> saved;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        saved = runtime;
    SetRuntimeDirectory(nullptr);
    kernel::testing::SetObjectDirectory("");
    std::string error;
    const std::string path = kernel::objects::DirectoryPath(error);
    kernel::testing::SetObjectDirectory(objects);
    if (saved)
        SetRuntimeDirectory(saved->c_str());
    // An empty path means the kernel found no usable place for this user, and `error` says why;
    // the test is skipped rather than failed.
    if (path.empty())
        GTEST_SKIP() << "no place for this user: " << error;
    // Everything before the last '/', e.g. "/a/b/kernel-semaphores" gives "/a/b".
    const std::string parent = path.substr(0, path.rfind('/'));
    // Once the place exists, a name beside it in the same parent stands for it.
    const std::string target = access(path.c_str(), F_OK) == 0 ? parent + "/squatted-" + Name("place") : path;

    const std::string squat = GetParam();
    // In each branch the body returns true when the other user's attempt is refused.
    const int status = AsAnotherUser(OtherUser, [&] {
        // Every way of taking the place first must be refused to the other user.
        if (squat == "directory")
            return mkdir(target.c_str(), 0777) != 0;
        if (squat == "parent")
            return access(parent.c_str(), F_OK) == 0 || mkdir(parent.c_str(), 0777) != 0;
        if (squat == "file")
            return open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666) < 0;
        // "symlink" and any other parameter land here: a link made in the place's name.
        return symlink("/tmp", target.c_str()) != 0;
    });
    EXPECT_EQ(status, 0) << target;
}

INSTANTIATE_TEST_SUITE_P(Squatting, Fallback, ::testing::Values("directory", "parent", "file", "symlink"));

// The reason is the caller's to say: the kernel writes nothing.
TEST_F(KernelTest, RuntimeDirectoryThatIsASymbolicLinkIsRefusedWithItsReasonAndNothingPrinted) {
    const std::string real = root + "/real";
    const std::string runtime = root + "/runtime";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    // The runtime name is a link to a real private directory, so the link is the only fault the
    // kernel can object to.
    ASSERT_EQ(symlink(real.c_str(), runtime.c_str()), 0);
    DefaultDirectory scope(runtime, objects);
    ::testing::internal::CaptureStderr();
    // Only the create call runs while stderr is captured, so `said` holds only what that call
    // wrote.
    EXPECT_EQ(CreateSemaphoreA(nullptr, 1, 1, Name("linked").c_str()), nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(kernel::LastFailure().reason, Reason::SymbolicLink);
    // The path reported is the link's own name, not the directory it points to.
    EXPECT_EQ(kernel::LastFailure().path, runtime);
    EXPECT_EQ(said, "");
}

// A filesystem with no room left: creating must fail plainly, never die of SIGBUS on first use. The
// small filesystem is mounted in a mount namespace of a child of its own.
class FullFilesystem : public KernelTest, public ::testing::WithParamInterface<bool> {};

// Each step runs only if the one before succeeded. Making all mounts private first keeps the tmpfs
// from reaching the parent's namespace. The 64k size leaves room for little more than a few pages.
bool MountSmallFilesystem(const std::string& at) {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
}

void Fill(const std::string& file) {
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    const std::vector<char> block(4096, 'x');
    // Keeps writing 4096-byte blocks until a write returns 0 or fails (no room left); if the open
    // failed, the loop does not run.
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

TEST_P(FullFilesystem, CreationFailsWithoutACrash) {
    const std::string full = root + "/full";
    const std::string name = Name("full");
    const bool leftOver = GetParam();
    ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
    // The mount happens in the child, so the test process's view of the filesystem never changes.
    const int status = InChild([&] {
        if (!MountSmallFilesystem(full))
            _exit(ChildSkipped);
        kernel::testing::SetObjectDirectory(full + "/objects");
        if (leftOver) // a file of the name that a crashed process left without its space
            close(open((full + "/objects/" + name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
        // Filling happens after the left-over file is made, so that file exists but has no blocks
        // behind it.
        Fill(full + "/filler");
        SetLastError(ERROR_SUCCESS);
        // Success needs all three: no handle, the out-of-memory error, and no object file still
        // held open by the failed attempt.
        return CreateSemaphoreA(nullptr, 1, 1, name.c_str()) == nullptr &&
               GetLastError() == ERROR_NOT_ENOUGH_MEMORY && kernel::testing::OpenObjectFiles() == 0;
    });
    if (status == ChildSkipped)
        GTEST_SKIP() << "cannot mount a small filesystem here";
    EXPECT_EQ(status, 0);
}

// Names the two runs LeftOverFile and NewName after the bool parameter.
INSTANTIATE_TEST_SUITE_P(Space, FullFilesystem, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LeftOverFile" : "NewName"; });

} // namespace
