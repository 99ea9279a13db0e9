#pragma once

// What must be true of the table after each step of a scenario: which thread of which copy holds each
// chopstick and who waits for it, kept from the orders given and from each copy's own account of its
// workers, and checked against both. A copy's account decides only what the table leaves open (which
// of several waiters got a chopstick); everything else the model says first.

#include "Json.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace checker {

inline constexpr int Chopsticks = 5;
inline constexpr int Forever = 1000000; // a meal's seconds that no run outlasts
inline constexpr int Short = 1;         // a meal that ends by itself: its end wakes the waiters
inline constexpr int Paused = -1;       // a meal of 0 s whose eater stops until the checker lets him go

// One philosopher worker as its copy tells it: 1 waits for his left chopstick, 2 holds it and waits for
// his right one, 3 eats with both.
struct Worker {
    pid_t tid = 0;
    int philosopher = 0;
    int stage = 0;
    int waits = 0; // the chopstick he sleeps on, 0 while he eats
    bool operator==(const Worker&) const = default;
};

struct Copy {
    pid_t pid = 0;
    int generation = 0; // of the chopsticks' files it has open
    bool stopped = false;
    std::map<pid_t, Worker> workers; // by thread id, as last told
    std::array<int, 6> eat{};        // seconds of the last meal ordered per philosopher
    std::array<int, 6> ordered{};    // workers ordered since the last account, per philosopher
    std::set<pid_t> eaters;          // workers eating a meal without end, as last told
    std::array<bool, 6> paused{};    // philosophers whose eaters stop until resumed
    std::set<pid_t> held;            // eaters stopped so, as last told
    // Threads whose left chopstick `paleczki --release` took, until they eat (they have taken it back
    // then) or end: kept when the chopsticks' files start afresh, as the copy keeps its own.
    std::set<pid_t> owing;
};

// A chopstick that stays taken by a thread that has ended (its copy was killed or closed).
struct Stranded {
    pid_t pid = 0, tid = 0;
};

// Who holds a chopstick: a live worker (copy index and thread) or a stranded thread.
struct Holder {
    pid_t pid = 0, tid = 0;
    int copy = -1; // -1: the thread has ended
    int philosopher = 0;
};

class TableModel {
public:
    std::vector<Copy> copies; // every copy started; ended ones have pid 0
    int generation = 0;       // bumped whenever the chopsticks' files start afresh
    std::array<std::optional<Stranded>, Chopsticks + 1> stranded;
    // Whose chopstick `paleczki --release` took away (he still believes he holds it), until he eats
    // again (he has taken it back then) or ends.
    std::array<std::optional<Stranded>, Chopsticks + 1> debtor;

    // A copy of the current generation still runs (its files keep the chopsticks alive).
    bool ChopsticksAlive() const;
    // A new copy starts: the files start afresh when nothing holds them.
    int Started(pid_t pid);
    // A copy ended (killed or closed): what its workers held stays taken.
    void Ended(int copy);
    // The chopsticks' folder was removed: copies keep what they have, new ones start afresh.
    void FolderRemoved();
    // Whether `paleczki --release n` may take chopstick n from its holder now: he is a live thread on
    // a wait-for cycle, nobody owes it yet and he owes no other. Then he becomes its debtor.
    bool MayRelease(int n) const;
    void Released(int n);
    // The copy lets philosopher p's stopped eaters go on: they finish their meals of 0 s.
    void Resumed(int copy, int philosopher);

    // Checks a copy's fresh account against what it told before and what was ordered since, and keeps
    // it. Empty when it may be so; otherwise what cannot be.
    std::string Account(int copy, const std::map<pid_t, Worker>& workers);

    // Who holds chopstick n in the current generation, as the accounts tell; `twice` when two do.
    std::optional<Holder> HolderOf(int n, std::string& twice) const;
    // A waiter of a running copy sleeps on a chopstick that lies on the table: the table has not come to
    // rest yet (or a wake-up was lost).
    // `copy` is then one whose workers will move on.
    std::string Unsettled(int* copy = nullptr) const;

    // Compares a reading (`paleczki --json`, with its exit status) with the model. `churner` is a process
    // that may have the chopsticks open meanwhile (0: none); `damaged` a chopstick whose file is not a
    // chopstick's (0: none), which the reading must show with its reason. Empty when they agree.
    std::string Compare(const Json& reading, int status, pid_t churner, int damaged = 0) const;

    // The wait-for cycles, each as its threads' ids sorted.
    std::set<std::vector<pid_t>> Cycles() const;

private:
    std::optional<std::pair<int, int>> WaitOf(int copy, const Worker& w) const; // chopstick waited for
};

} // namespace checker
