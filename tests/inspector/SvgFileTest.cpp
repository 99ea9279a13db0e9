// paleczki --svg FILE never destroys what it did not make: the picture replaces FILE whole or not at
// all, against a real copy of the table (table_copy) in a runtime directory of the test's own.
#include "ChildProcess.h"
#include "ObjectDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int PatienceMs = 60000;
constexpr uid_t Nobody = 65534;
constexpr const char* Old = "the old picture\n";

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> Names(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

class SvgFileTest : public ::testing::Test {
protected:
    // The chopsticks' directory refused, so that the reading fails after the target was accepted.
    void BreakTheReading() const {
        const std::string chopsticks = runtime + "/kernel-semaphores";
        ASSERT_TRUE(fs::create_directory(chopsticks));
        ASSERT_EQ(chmod(chopsticks.c_str(), 0777), 0);
    }
    void StartACopy() {
        copy = std::make_unique<ChildProcess>(
            ChildProcess::Options({TABLE_COPY}).Set("XDG_RUNTIME_DIR=" + runtime).WithInput());
        ASSERT_EQ(copy->ReadLine(), "ready");
    }
    // paleczki --svg `path`, started by `shell` (a command that ends with exec "$@") when given.
    Outcome Svg(const std::string& path, uid_t user = ChildProcess::SameUser,
                const std::string& shell = {}) const {
        std::vector<std::string> arguments = {PALECZKI, "--svg", path};
        if (!shell.empty())
            arguments.insert(arguments.begin(), {"/bin/sh", "-c", shell, "sh"});
        ChildProcess paleczki(ChildProcess::Options(std::move(arguments))
                                  .Set("XDG_RUNTIME_DIR=" + runtime)
                                  .Set("LC_ALL=C.UTF-8")
                                  .As(user)
                                  .WithErrors());
        EXPECT_TRUE(paleczki.Started());
        ChildProcess::Finished run = paleczki.RunToEnd(PatienceMs);
        return {run.status, std::move(run.out), std::move(run.err)};
    }

    TemporaryDirectory runtimeDirectory{"svg-file-test"};
    const std::string runtime = runtimeDirectory.Path();
    TemporaryDirectory placeDirectory{"svg-file-place"};
    const std::string place = placeDirectory.Path(); // where the pictures go
    std::unique_ptr<ChildProcess> copy;
};

bool IsPicture(const std::string& text) {
    return text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ") &&
           text.ends_with("</svg>\n");
}

// The targets that exist before a written picture, as the user passes them.
struct Target {
    std::string name;
    // Makes the target under `place` and returns the path to pass.
    std::function<std::string(const std::string& place)> make;
    std::string file; // the regular file behind it, under `place`
};
void PrintTo(const Target& t, std::ostream* os) {
    *os << t.name;
}

const std::vector<Target> Replaced = {
    {"File",
     [](const std::string& place) {
         Put(place + "/lekcja.svg", Old);
         return place + "/lekcja.svg";
     },
     "lekcja.svg"},
    {"SymbolicLink",
     [](const std::string& place) {
         fs::create_directory(place + "/obrazy");
         Put(place + "/obrazy/lekcja.svg", Old);
         fs::create_symlink("obrazy/lekcja.svg", place + "/lekcja.svg");
         return place + "/lekcja.svg";
     },
     "obrazy/lekcja.svg"},
    {"LinkToALink",
     [](const std::string& place) {
         Put(place + "/lekcja.svg", Old);
         fs::create_symlink("lekcja.svg", place + "/a.svg");
         fs::create_symlink(place + "/a.svg", place + "/b.svg");
         return place + "/b.svg";
     },
     "lekcja.svg"},
};

class SvgReplaces : public SvgFileTest, public ::testing::WithParamInterface<Target> {};

// A failed reading leaves the target, a link to it and the folder exactly as they were.
TEST_P(SvgReplaces, NothingWhenTheReadingFails) {
    const std::string path = GetParam().make(place);
    const auto before = Names(place);
    BreakTheReading();
    const Outcome run = Svg(path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("dostęp mają też grupa lub inni"), std::string::npos) << run.err;
    EXPECT_EQ(Contents(place + "/" + GetParam().file), Old);
    EXPECT_EQ(Names(place), before);
    EXPECT_EQ(fs::is_symlink(path), path != place + "/" + GetParam().file);
}

// The picture replaces the regular file behind the path whole; links stay links, the mode stays.
TEST_P(SvgReplaces, TheFileBehindThePathWithThePicture) {
    const std::string path = GetParam().make(place);
    const std::string file = place + "/" + GetParam().file;
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const std::string folder = fs::path(file).parent_path().string();
    const auto before = Names(place), beforeInFolder = Names(folder);
    const bool link = fs::is_symlink(path);
    StartACopy();
    const Outcome run = Svg(path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(IsPicture(Contents(file))) << Contents(file);
    EXPECT_EQ(fs::is_symlink(path), link);
    EXPECT_EQ(Names(place), before);
    EXPECT_EQ(Names(folder), beforeInFolder);
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Targets, SvgReplaces, ::testing::ValuesIn(Replaced),
                         [](const auto& info) { return info.param.name; });

TEST_F(SvgFileTest, WritesANewFileWithTheUsualMode) {
    StartACopy();
    const Outcome run = Svg(place + "/nowy.svg");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(IsPicture(Contents(place + "/nowy.svg")));
    EXPECT_EQ(Names(place), (std::set<std::string>{"nowy.svg"}));
}

// What is not a regular file is refused before anything is read, and stays as it was.
struct NotAFile {
    std::string name;
    std::function<std::string(const std::string& place)> make; // returns the path to pass
    std::string why;
    std::function<bool(const std::string& path)> intact;
};
void PrintTo(const NotAFile& t, std::ostream* os) {
    *os << t.name;
}

bool IsCharacterDevice(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

const std::vector<NotAFile> NotFiles = {
    {"Folder",
     [](const std::string& place) {
         fs::create_directory(place + "/obrazy");
         Put(place + "/obrazy/x", Old);
         return place + "/obrazy";
     },
     "to katalog",
     [](const std::string& path) { return fs::is_directory(path) && Contents(path + "/x") == Old; }},
    {"Fifo",
     [](const std::string& place) {
         mkfifo((place + "/fifo.svg").c_str(), 0600);
         return place + "/fifo.svg";
     },
     "to potok nazwany", [](const std::string& path) { return fs::is_fifo(path); }},
    {"DeviceThatTakesEverything", [](const std::string&) { return std::string("/dev/null"); },
     "to urządzenie", IsCharacterDevice},
    // A node of the device that fails every write (like /dev/full), so that no device of the machine's
    // own is at stake; only root can make one.
    {"DeviceThatFailsToWrite",
     [](const std::string& place) {
         mknod((place + "/full").c_str(), S_IFCHR | 0666, makedev(1, 7));
         return place + "/full";
     },
     "to urządzenie", IsCharacterDevice},
    {"LinkToAFolder",
     [](const std::string& place) {
         fs::create_directory(place + "/obrazy");
         fs::create_directory_symlink("obrazy", place + "/lekcja.svg");
         return place + "/lekcja.svg";
     },
     "to katalog", [](const std::string& path) { return fs::is_symlink(path) && fs::is_directory(path); }},
    {"LinkToNothing",
     [](const std::string& place) {
         fs::create_symlink("nie-ma.svg", place + "/lekcja.svg");
         return place + "/lekcja.svg";
     },
     "to dowiązanie symboliczne do „nie-ma.svg”, którego nie ma",
     [](const std::string& path) { return fs::is_symlink(path) && !fs::exists(path); }},
};

class SvgRefuses : public SvgFileTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(SvgRefuses, WhatIsNotARegularFile) {
    const std::string path = GetParam().make(place);
    if (GetParam().name == "DeviceThatFailsToWrite" && !IsCharacterDevice(path))
        GTEST_SKIP() << "only root makes a device node";
    const auto before = Names(place);
    StartACopy();
    const Outcome run = Svg(path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nie mogę zapisać „" + path + "”: " + GetParam().why), std::string::npos)
        << run.err;
    EXPECT_TRUE(GetParam().intact(path));
    EXPECT_EQ(Names(place), before);
}

INSTANTIATE_TEST_SUITE_P(Targets, SvgRefuses, ::testing::ValuesIn(NotFiles),
                         [](const auto& info) { return info.param.name; });

// A folder where the user cannot make a file: the picture cannot replace the file in it whole, so it is
// refused before the reading, although the file itself is open to writing.
TEST_F(SvgFileTest, RefusesAFolderWhereNoNewFileCanBeMade) {
    ASSERT_EQ(chown(runtime.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(chmod(place.c_str(), 0755), 0);
    const std::string path = place + "/lekcja.svg";
    Put(path, Old);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const Outcome run = Svg(path, Nobody);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("nie mogę zapisać „" + path + "”: w katalogu „" + place + "”"), std::string::npos)
        << run.err;
    EXPECT_EQ(Contents(path), Old);
    EXPECT_EQ(Names(place), (std::set<std::string>{"lekcja.svg"}));
}

// The write fails midway: the disk fills, or the file may not grow further (a limit of the shell's).
struct Fault {
    std::string name;
    std::string shell; // how paleczki is started: a command that ends with exec "$@"
    bool tmpfs;        // in a small file system of its own, filled to the last block
};
void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class SvgWriteFails : public SvgFileTest, public ::testing::WithParamInterface<Fault> {
protected:
    void TearDown() override {
        if (mounted)
            umount2(place.c_str(), MNT_DETACH);
    }
    bool mounted = false;
};

TEST_P(SvgWriteFails, KeepsTheOldFileAndLeavesNoNewOne) {
    const Fault& fault = GetParam();
    if (fault.tmpfs) {
        if (mount("tmpfs", place.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
            GTEST_SKIP() << "only root mounts a file system";
        mounted = true;
    }
    const std::string path = place + "/lekcja.svg";
    Put(path, Old);
    if (fault.tmpfs) {
        // Fill it: every block taken, the old picture's included.
        const int fd = open((place + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    const auto before = Names(place);
    StartACopy();
    const Outcome run = Svg(path, ChildProcess::SameUser, fault.shell);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("nie mogę zapisać „" + path + "”: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("dotychczasowy plik został bez zmian"), std::string::npos) << run.err;
    EXPECT_EQ(Contents(path), Old);
    EXPECT_EQ(Names(place), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, SvgWriteFails,
                         ::testing::Values(Fault{"DiskFull", "exec \"$@\"", true},
                                           Fault{"FileSizeLimit", "ulimit -f 4 && exec \"$@\"", false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
