#include "WorkerReport.h"

#include "kernel/ObjectFiles.h"
#include "kernel/Objects.h"
#include "scene/Scene.h"
#include "table/Testing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr long FutexCall = 202;      // futex on x86-64
constexpr long FutexWaitvCall = 449; // futex_waitv

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The wake word's address in this process of each chopstick it has mapped, by number. A mapping is
// known by its file's device and inode: its path in /proc/self/maps may be the name the file was made
// under.

// The futex words a sleeping thread waits on, from its system call and arguments.
std::vector<std::uintptr_t> FutexWords(const std::string& syscall) {
    std::istringstream in(syscall);
    long number = -1;
    if (!(in >> number))
        return {};
    std::array<std::uintptr_t, 2> arguments{};
    for (auto& argument : arguments) {
        std::string word;
        in >> word;
        argument = word.empty() ? 0 : std::stoull(word, nullptr, 16);
    }
    if (number == FutexCall)
        return {arguments[0]};
    if (number != FutexWaitvCall || arguments[1] == 0 || arguments[1] > 128)
        return {};
    struct Waiter {
        std::uint64_t value, address;
        std::uint32_t flags, reserved;
    };
    std::vector<Waiter> waiters(arguments[1]);
    const iovec local{waiters.data(), waiters.size() * sizeof(Waiter)};
    const iovec remote{reinterpret_cast<void*>(arguments[0]), local.iov_len};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(local.iov_len))
        return {};
    std::vector<std::uintptr_t> words;
    for (const Waiter& w : waiters)
        words.push_back(static_cast<std::uintptr_t>(w.address));
    return words;
}

} // namespace

void WorkerReport::Note(const std::string& picture, bool show) {
    const scene::PictureSubject subject = scene::SubjectOf(picture);
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    std::lock_guard lock(mutex_);
    Progress& progress = progress_[tid];
    if (subject.chopstick != 0) {
        if (show)
            progress.returning = true;
        else if (!progress.left)
            progress.left = true;
        else
            progress.right = true;
    } else if (subject.pose == 2 && !show && progress.returning) {
        progress_.erase(tid); // his last change: the thread ends, and its id may come again
    }
}

std::string WorkerReport::Look(DiningTable& table) {
    int running = 0;
    for (int i = 0; i < PhilosopherCount; ++i)
        running += DiningTableSeam(table).Running[i].load();
    // A table keeps its five chopsticks mapped for its whole life, also when their files are gone.
    if (words_.size() < PhilosopherCount) {
        std::string error;
        words_ = WakeWords("/proc/self/maps", kernel::objects::DirectoryPath(error));
    }
    const auto& words = words_;
    std::string answer = "quiet";
    int quiet = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string task = entry.path().string();
        const std::string comm = ReadText(task + "/comm");
        const std::string prefix = "Filozof ";
        if (!comm.starts_with(prefix) || comm.size() < prefix.size() + 1)
            continue;
        const int philosopher = comm[prefix.size()] - '0';
        const std::string stat = ReadText(task + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
            continue;
        int chopstick = -1; // -1: not asleep on a futex; 0: asleep elsewhere than a chopstick
        for (std::uintptr_t word : FutexWords(ReadText(task + "/syscall"))) {
            const auto found = words.find(word);
            chopstick = std::max(chopstick, found == words.end() ? 0 : found->second);
        }
        const pid_t tid = std::stoi(entry.path().filename().string());
        Progress progress;
        {
            std::lock_guard lock(mutex_);
            if (const auto it = progress_.find(tid); it != progress_.end())
                progress = it->second;
        }
        int stage = 0;
        if (!progress.left && chopstick == LeftChopstick(philosopher))
            stage = 1;
        else if (progress.left && !progress.right &&
                 (chopstick == RightChopstick(philosopher) || chopstick == LeftChopstick(philosopher)))
            stage = 2; // waits for his right one, or for his left one again after it was taken from him
        else if (progress.right && !progress.returning && chopstick == 0)
            stage = 3;
        if (stage == 0)
            continue;
        ++quiet;
        answer += " " + std::to_string(tid) + ":" + std::to_string(philosopher) + ":" +
                  std::to_string(stage) + ":" + std::to_string(chopstick);
    }
    return quiet == running ? answer : std::string();
}

std::string WorkerReport::Quiet(DiningTable& table, int timeoutMs) {
    return Next(table, timeoutMs, {});
}

std::string WorkerReport::Next(DiningTable& table, int timeoutMs, const std::string& previous) {
    // A thread's way into a sleep cannot be waited for: its state in /proc is looked at again and again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int looks = 0;; ++looks) {
        if (std::string answer = Look(table); !answer.empty() && answer != previous)
            return answer;
        if (std::chrono::steady_clock::now() > deadline)
            return "busy";
        if (looks < 20)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

std::map<std::uintptr_t, int> WakeWords(const std::string& mapsPath, const std::string& directory) {
    std::map<std::pair<unsigned long, unsigned long>, int> files; // (device, inode) -> number
    for (int n = 1; n <= PhilosopherCount; ++n) {
        struct stat file {};
        if (!directory.empty() && stat((directory + "/" + ChopstickName(n)).c_str(), &file) == 0)
            files[{static_cast<unsigned long>(file.st_dev), static_cast<unsigned long>(file.st_ino)}] = n;
    }
    std::map<std::uintptr_t, int> words;
    std::ifstream maps(mapsPath);
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device;
        unsigned long inode = 0;
        fields >> range >> permissions >> offset >> device >> inode;
        const auto colon = device.find(':');
        if (inode == 0 || colon == std::string::npos)
            continue;
        const unsigned long major = std::stoul(device.substr(0, colon), nullptr, 16);
        const unsigned long minor = std::stoul(device.substr(colon + 1), nullptr, 16);
        const auto found = files.find({static_cast<unsigned long>(makedev(major, minor)), inode});
        if (found != files.end())
            words[std::stoull(range, nullptr, 16) + kernel::objects::WakeWordOffset] = found->second;
    }
    return words;
}
