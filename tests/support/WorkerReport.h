#pragma once

#include "table/DiningTable.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>

// The chopsticks' wake words in the process whose mappings `mapsPath` lists (/proc/<pid>/maps), each
// with its chopstick's number: a mapping is known by its file's device and inode in `directory`.
std::map<std::uintptr_t, int> WakeWords(const std::string& mapsPath, const std::string& directory);

// What each philosopher worker of this process does, told by the worker's own picture changes and its
// thread's state in /proc: the ground truth of one copy of the table, against which a reading from
// outside is checked. Nothing here uses the inspector.
class WorkerReport {
public:
    // From the board's hook, on the worker's own thread, before the picture changes.
    void Note(const std::string& picture, bool show);

    // Waits until every worker that the table counts as running sleeps where its meal leaves it: for
    // his left chopstick, for his right one while he holds the left, or in his meal while he holds both.
    // Then answers "quiet" followed by one word per worker, "<tid>:<philosopher>:<stage>:<chopstick>",
    // stage 1 (waits for the left chopstick), 2 (has taken it, waits for the right one, or for the left
    // one again when it was taken from him) or 3 (eats), and the chopstick he sleeps on (0 while he
    // eats); "busy" when that does not come within the time-out.
    std::string Quiet(DiningTable& table, int timeoutMs);
    // The same, once the answer differs from `previous` (a worker has moved on since).
    std::string Next(DiningTable& table, int timeoutMs, const std::string& previous);

private:
    struct Progress {
        bool left = false;      // has taken his left chopstick
        bool right = false;     // has taken his right one too
        bool returning = false; // has begun to put them back
    };
    // One look at the workers; the answer when all of them sleep where their stage says, else empty.
    std::string Look(DiningTable& table);

    std::mutex mutex_;
    std::map<pid_t, Progress> progress_;
    std::map<std::uintptr_t, int> words_; // the chopsticks' wake words in this process
};
