/*
 * Models the chopstick table expected from running copies of the program and their philosopher
 * worker threads, then checks the model and JSON readings against each other. The index returned
 * by Started identifies a copy in Ended, Resumed and Account. Account takes each new snapshot of a
 * copy's workers, checks the moves since the last one, and stores it. From the stored snapshots,
 * HolderOf derives each chopstick's holders, Cycles builds the wait-for graph, and Unsettled and
 * Compare report what disagrees. A generation counter separates the copies that share the followed
 * chopsticks from older ones. stranded and debtor carry chopsticks left in ended threads' hands
 * and those taken by --release.
 */
#include "TableModel.h"

#include "scene/Scene.h"

#include <algorithm>
#include <utility>

namespace checker {

namespace {

std::string Name(int n) {
    return "Paleczka" + std::to_string(n);
}

std::string Who(pid_t pid, pid_t tid) {
    return "pid " + std::to_string(pid) + " tid " + std::to_string(tid);
}

// Renders any JSON value on one line for messages, recursing into arrays and objects.
std::string Text(const Json& value) {
    switch (value.kind) {
    case Json::Null:
        return "null";
    case Json::Bool:
        return value.boolean ? "true" : "false";
    case Json::Number:
        return std::to_string(value.Int());
    case Json::String:
        return "\"" + value.text + "\"";
    case Json::Array: {
        std::string out = "[";
        for (const Json& item : value.items)
            out += (out.size() > 1 ? ", " : "") + Text(item);
        return out + "]";
    }
    case Json::Object: {
        std::string out = "{";
        for (std::size_t i = 0; i < value.names.size(); ++i)
            out += (i ? ", " : "") + value.names[i] + ": " + Text(value.values[i]);
        return out + "}";
    }
    }
    return "?";
}

} // namespace

// True while some copy that has not ended belongs to the current generation, that is, while the
// followed chopsticks are in use.
bool TableModel::ChopsticksAlive() const {
    return std::any_of(copies.begin(), copies.end(),
                       [&](const Copy& c) { return c.pid != 0 && c.generation == generation; });
}

int TableModel::Started(pid_t pid) {
    // When no running copy shares the current chopsticks, this copy starts a new generation, so
    // leftover stranded holds and debts are forgotten. Ended copies keep their slot with pid 0, so
    // the index returned here stays valid.
    if (!ChopsticksAlive()) {
        ++generation;
        stranded = {};
        debtor = {};
    }
    Copy copy;
    copy.pid = pid;
    copy.generation = generation;
    copies.push_back(copy);
    return static_cast<int>(copies.size()) - 1;
}

void TableModel::Ended(int index) {
    Copy& copy = copies[static_cast<std::size_t>(index)];
    // Only current-generation workers leave anything behind. Stage 2 holds the left chopstick and
    // stage 3 holds both, so those stay held in the ended thread's name, and HolderOf reports them
    // with copy -1.
    if (copy.generation == generation)
        for (const auto& [tid, w] : copy.workers) {
            const auto left = static_cast<std::size_t>(LeftChopstick(w.philosopher));
            // A debtor's end settles his debt: what was taken from him stays on the table.
            if (debtor[left] && debtor[left]->tid == tid)
                debtor[left].reset();
            else if (w.stage >= 2)
                stranded[left] = Stranded{copy.pid, tid};
            if (w.stage == 3)
                stranded[static_cast<std::size_t>(RightChopstick(w.philosopher))] = Stranded{copy.pid, tid};
        }
    copy.pid = 0;
    copy.workers.clear();
}

void TableModel::FolderRemoved() {
    // Running copies become an older generation, so they no longer count as holders or waiters of
    // the followed chopsticks.
    ++generation;
    stranded = {};
    debtor = {};
}

// --release may take chopstick n only from a running holder rather than an ended one. The
// chopstick must not already be taken, and the holder must owe no other chopstick and belong to a
// wait-for cycle.
bool TableModel::MayRelease(int n) const {
    std::string twice;
    const auto holder = HolderOf(n, twice);
    if (!holder || holder->copy < 0 || debtor[static_cast<std::size_t>(n)])
        return false;
    // Nor while the holder has still to take back another chopstick.
    for (const auto& owed : debtor)
        if (owed && owed->tid == holder->tid)
            return false;
    for (const auto& cycle : Cycles())
        if (std::find(cycle.begin(), cycle.end(), holder->tid) != cycle.end())
            return true;
    return false;
}

// Expects what MayRelease checks: n has a running holder. debtor[n] makes HolderOf drop a stage-2
// hold on n, and owing lets Account accept the worker waiting on its left chopstick again.
void TableModel::Released(int n) {
    std::string twice;
    const auto holder = HolderOf(n, twice);
    debtor[static_cast<std::size_t>(n)] = Stranded{holder->pid, holder->tid};
    copies[static_cast<std::size_t>(holder->copy)].owing.insert(holder->tid);
}

// Workers that began eating while their philosopher was paused are let go. Leaving eaters means
// their end is not flagged, and Unsettled reports their finite meal as still to end.
void TableModel::Resumed(int index, int philosopher) {
    Copy& copy = copies[static_cast<std::size_t>(index)];
    copy.paused[static_cast<std::size_t>(philosopher)] = false;
    for (const auto& [tid, w] : copy.workers)
        if (w.philosopher == philosopher && copy.held.erase(tid) > 0)
            copy.eaters.erase(tid);
}

// Returns faults joined by "; " and prefixed with the copy's pid, or empty, then stores the
// snapshot. The per-philosopher arrays are indexed by philosopher number, and slot 0 is unused.
std::string TableModel::Account(int index, const std::map<pid_t, Worker>& workers) {
    Copy& copy = copies[static_cast<std::size_t>(index)];
    std::array<int, 6> fresh{}, finished{};
    std::array<bool, 6> ate{};
    std::string wrong;
    for (const auto& [tid, w] : copy.workers) {
        const auto now = workers.find(tid);
        if (now == workers.end()) {
            if (copy.eaters.contains(tid)) // not let go from a pause
                wrong += "; worker " + std::to_string(tid) + " ate a meal without end, yet has finished";
            ++finished[static_cast<std::size_t>(w.philosopher)];
        } else if (now->second.philosopher != w.philosopher || now->second.stage < w.stage) {
            wrong += "; worker " + std::to_string(tid) + " went back from stage " + std::to_string(w.stage) +
                     " to " + std::to_string(now->second.stage);
        } else if (now->second.stage == 3 && w.stage != 3) {
            ate[static_cast<std::size_t>(w.philosopher)] = true;
        }
    }
    for (const auto& [tid, w] : workers) {
        const auto& owed = debtor[static_cast<std::size_t>(LeftChopstick(w.philosopher))];
        const bool owes = (owed && owed->pid == copy.pid && owed->tid == tid) || copy.owing.contains(tid);
        // A stage-2 worker whose left chopstick --release took waits for that left one again.
        if ((w.stage == 1 && w.waits != LeftChopstick(w.philosopher)) ||
            (w.stage == 2 && w.waits != RightChopstick(w.philosopher) &&
             !(owes && w.waits == LeftChopstick(w.philosopher))))
            wrong += "; worker " + std::to_string(tid) + " at stage " + std::to_string(w.stage) +
                     " sleeps on chopstick " + std::to_string(w.waits);
    }
    for (const auto& [tid, w] : workers)
        if (!copy.workers.contains(tid)) {
            ++fresh[static_cast<std::size_t>(w.philosopher)];
            if (w.stage == 3)
                ate[static_cast<std::size_t>(w.philosopher)] = true;
        }
    for (int p = 1; p <= Chopsticks; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (fresh[i] > copy.ordered[i])
            wrong += "; " + std::to_string(fresh[i]) + " new workers of philosopher " + std::to_string(p) +
                     ", " + std::to_string(copy.ordered[i]) + " ordered";
        // Ordered workers that never showed up came and went between snapshots, so they count as
        // finished: 3 ordered with 1 new seen adds 2.
        finished[i] += copy.ordered[i] - std::min(fresh[i], copy.ordered[i]);
        // A worker eats for the seconds of his philosopher's last order, and his end clears them; a
        // paused philosopher's eater stops as he begins.
        if (ate[i] && copy.eat[i] != Forever && !copy.paused[i])
            wrong += "; philosopher " + std::to_string(p) + " eats without end after an order of " +
                     std::to_string(copy.eat[i]) + " s";
        // A meal under an endless order must not finish, and any finish spends the philosopher's
        // order by clearing eat.
        if (finished[i] > 0 && copy.eat[i] == Forever)
            wrong += "; a worker of philosopher " + std::to_string(p) + " finished a meal without end";
        if (finished[i] > 0)
            copy.eat[i] = 0;
        copy.ordered[i] = 0;
    }
    copy.workers = workers;
    // eaters becomes everyone now at stage 3. A paused philosopher's worker first seen eating goes
    // into held, for Resumed to let go.
    const std::set<pid_t> before = std::exchange(copy.eaters, {});
    for (const auto& [tid, w] : workers)
        if (w.stage == 3) {
            copy.eaters.insert(tid);
            if (copy.paused[static_cast<std::size_t>(w.philosopher)] && !before.contains(tid))
                copy.held.insert(tid);
        }
    // A debtor who eats has his chopstick back.
    std::erase_if(copy.owing, [&](pid_t tid) {
        const auto w = workers.find(tid);
        return w == workers.end() || w->second.stage == 3;
    });
    // As with owing above, this copy's debts end when the debtor is gone or eating.
    for (auto& owed : debtor)
        if (owed && owed->pid == copy.pid) {
            const auto w = workers.find(owed->tid);
            if (w == workers.end() || w->second.stage == 3)
                owed.reset();
        }
    return wrong.empty() ? wrong : "copy pid " + std::to_string(copy.pid) + wrong;
}

// Collects every hand on chopstick n. An ended thread's hold comes from stranded, with copy -1 and
// philosopher 0. Then come running current-generation workers, except a stage-2 worker whose left
// chopstick was taken. Extra hands are written into twice, and the last one found is returned, or
// nothing if it lies on the table.
std::optional<Holder> TableModel::HolderOf(int n, std::string& twice) const {
    std::optional<Holder> holder;
    const auto take = [&](const Holder& h) {
        if (holder)
            twice += "; " + Name(n) + " in two hands: " + Who(holder->pid, holder->tid) + " and " +
                     Who(h.pid, h.tid);
        holder = h;
    };
    if (const auto& s = stranded[static_cast<std::size_t>(n)])
        take(Holder{s->pid, s->tid, -1, 0});
    for (std::size_t c = 0; c < copies.size(); ++c) {
        const Copy& copy = copies[c];
        if (copy.pid == 0 || copy.generation != generation)
            continue;
        const auto& owed = debtor[static_cast<std::size_t>(n)];
        for (const auto& [tid, w] : copy.workers)
            if ((w.stage == 2 && LeftChopstick(w.philosopher) == n && !(owed && owed->tid == tid)) ||
                (w.stage == 3 && (LeftChopstick(w.philosopher) == n || RightChopstick(w.philosopher) == n)))
                take(Holder{copy.pid, tid, static_cast<int>(c), w.philosopher});
    }
    return holder;
}

std::optional<std::pair<int, int>> TableModel::WaitOf(int copy, const Worker& w) const {
    if (w.stage == 1 || w.stage == 2)
        return std::pair{copy, w.waits};
    return std::nullopt;
}

// Lists what the table still has to do, or returns empty once settled. Two hands on a chopstick
// are returned first and alone. A waiter on an unheld chopstick must still wake, and a stage-3
// worker not among eaters must still end a finite meal. moving receives the index of the last copy
// that reported something.
std::string TableModel::Unsettled(int* moving) const {
    std::string twice, waiting;
    for (int n = 1; n <= Chopsticks; ++n)
        HolderOf(n, twice);
    if (!twice.empty())
        return twice.substr(2);
    for (std::size_t c = 0; c < copies.size(); ++c) {
        const Copy& copy = copies[c];
        if (copy.pid == 0 || copy.stopped)
            continue;
        // Copies whose folder was removed share chopsticks the model does not follow: only their meals
        // are waited for.
        const bool followed = copy.generation == generation;
        for (const auto& [tid, w] : copy.workers) {
            const std::size_t before = waiting.size();
            if (const auto wait = WaitOf(static_cast<int>(c), w);
                followed && wait && !HolderOf(wait->second, twice))
                waiting += "; " + Who(copy.pid, tid) + " sleeps waiting for " + Name(wait->second) +
                           ", which lies on the table";
            if (w.stage == 3 && !copy.eaters.contains(tid) &&
                copy.eat[static_cast<std::size_t>(w.philosopher)] != Forever &&
                !copy.paused[static_cast<std::size_t>(w.philosopher)])
                waiting += "; " + Who(copy.pid, tid) + " eats a meal that ends";
            if (moving != nullptr && waiting.size() != before)
                *moving = static_cast<int>(c);
        }
    }
    return waiting.empty() ? waiting : waiting.substr(2);
}

std::set<std::vector<pid_t>> TableModel::Cycles() const {
    std::map<pid_t, pid_t> waitsFor; // thread -> the live thread that holds what it waits for
    std::string twice;
    for (std::size_t c = 0; c < copies.size(); ++c) {
        const Copy& copy = copies[c];
        if (copy.pid == 0 || copy.generation != generation)
            continue;
        // Holders with copy -1 are ended threads and give no edge.
        for (const auto& [tid, w] : copy.workers)
            if (const auto wait = WaitOf(static_cast<int>(c), w))
                if (const auto holder = HolderOf(wait->second, twice); holder && holder->copy >= 0)
                    waitsFor[tid] = holder->tid;
    }
    std::set<std::vector<pid_t>> cycles;
    // A walk stops once it has taken as many steps as there are waiting threads. With C waiting on
    // A, A on B and B on A, the walk from C meets A again and yields only (A B). Each loop is
    // sorted, so every start gives the same entry.
    for (const auto& [start, next] : waitsFor) {
        std::vector<pid_t> path{start};
        for (pid_t at = next; waitsFor.contains(at) && path.size() <= waitsFor.size(); at = waitsFor.at(at)) {
            if (const auto seen = std::find(path.begin(), path.end(), at); seen != path.end()) {
                std::vector<pid_t> cycle(seen, path.end());
                std::sort(cycle.begin(), cycle.end());
                cycles.insert(cycle);
                break;
            }
            path.push_back(at);
        }
    }
    return cycles;
}

// Compares a reading with the model, given the exit status, the pid of the process creating and
// closing chopsticks (0 for none) and a damaged chopstick's number (0 for none). It returns one
// line per fault, or empty.
std::string TableModel::Compare(const Json& reading, int status, pid_t churner, int damaged) const {
    std::string wrong;
    const auto expect = [&](bool ok, const std::string& what) {
        if (!ok)
            wrong += "\n  " + what;
    };
    const Json& chopsticks = reading["chopsticks"];
    expect(chopsticks.kind == Json::Array && chopsticks.items.size() == Chopsticks,
           "five chopsticks expected: " + Text(chopsticks));
    // Without these entries nothing else can be indexed.
    if (!wrong.empty())
        return wrong;
    const bool alive = ChopsticksAlive();
    std::set<pid_t> handles;
    for (const Copy& copy : copies)
        if (copy.pid != 0 && copy.generation == generation)
            handles.insert(copy.pid);
    for (int n = 1; n <= Chopsticks; ++n) {
        const Json& c = chopsticks.items[static_cast<std::size_t>(n - 1)];
        const std::string name = Name(n);
        expect(c["name"].text == name, "chopstick " + std::to_string(n) + " named " + Text(c["name"]));
        if (n == damaged) {
            // Whatever the reading calls it, it names a reason, and nothing of the file as true.
            bool reason = false;
            for (std::size_t i = 0; i < c.names.size(); ++i)
                reason = reason || (c.values[i].kind == Json::String && c.names[i] != "name" &&
                                    !c.values[i].text.empty());
            expect(reason && c["holder"].IsNull() && c["waiting"].items.empty(),
                   name + " is damaged, the reading shows it as " + Text(c));
            continue;
        }
        std::set<pid_t> seenHandles;
        // The churner's handles come and go, so they are left out.
        for (const Json& h : c["handles"].items)
            if (h["pid"].Int() != churner)
                seenHandles.insert(static_cast<pid_t>(h["pid"].Int()));
        // A passing chopstick is expected only with a churner, and nothing else of it is checked.
        if (c["passing"].boolean) {
            expect(churner != 0, name + " passing, though nobody creates or closes it");
            continue;
        }
        expect(seenHandles == handles, name + ": handles " + Text(c["handles"]));
        std::set<std::string> waiting, seenWaiting;
        for (const Json& w : c["waiting"].items)
            seenWaiting.insert(Who(static_cast<pid_t>(w["pid"].Int()), static_cast<pid_t>(w["tid"].Int())) +
                               " " + w["thread"].text + (w["stopped"].boolean ? " stopped" : ""));
        // With no running copy of this generation, only the absence of waiters is checked.
        if (!alive) {
            expect(seenWaiting.empty(), name + " not in use, yet waited for: " + Text(c["waiting"]));
            continue;
        }
        std::string twice;
        const auto holder = HolderOf(n, twice);
        expect(c["max"].Int() == 1, name + ": max " + Text(c["max"]));
        // count is what lies on the table: 0 while held and 1 when free, out of max 1.
        expect(c["count"].Int() == (holder ? 0 : 1), name + ": count " + Text(c["count"]));
        const Json& h = c["holder"];
        if (!holder) {
            expect(h.IsNull(), name + " lies on the table, yet the reading has holder " + Text(h));
        } else if (holder->copy < 0) {
            expect(h["pid"].Int() == holder->pid && h["tid"].Int() == holder->tid && h["thread"].IsNull(),
                   name + " is held by the ended " + Who(holder->pid, holder->tid) + ", the reading has " +
                       Text(h));
        } else {
            const bool stopped = copies[static_cast<std::size_t>(holder->copy)].stopped;
            expect(h["pid"].Int() == holder->pid && h["tid"].Int() == holder->tid &&
                       h["thread"].text == "Filozof " + std::to_string(holder->philosopher) &&
                       h["stopped"].boolean == stopped,
                   name + " is held by Filozof " + std::to_string(holder->philosopher) + " " +
                       Who(holder->pid, holder->tid) + (stopped ? " stopped" : "") + ", the reading has " +
                       Text(h));
        }
        const auto& owed = debtor[static_cast<std::size_t>(n)];
        const Json& from = c["taken_from"];
        expect(owed ? from["pid"].Int() == owed->pid && from["tid"].Int() == owed->tid : from.IsNull(),
               name + ": taken_from " + Text(from) +
                   (owed ? ", taken by --release from " + Who(owed->pid, owed->tid) : std::string()));
        // The expected waiters are every running current-generation worker at stage 1 or 2 waiting
        // on n, in the same text form as seenWaiting.
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const Copy& copy = copies[i];
            if (copy.pid == 0 || copy.generation != generation)
                continue;
            for (const auto& [tid, w] : copy.workers)
                if (const auto wait = WaitOf(static_cast<int>(i), w); wait && wait->second == n)
                    waiting.insert(Who(copy.pid, tid) + " Filozof " + std::to_string(w.philosopher) +
                                   (copy.stopped ? " stopped" : ""));
        }
        if (waiting != seenWaiting) {
            std::string expected;
            for (const std::string& w : waiting)
                expected += "[" + w + "]";
            expect(false, name + " waited for by " + expected + ", the reading has " + Text(c["waiting"]));
        }
    }
    const auto cycles = Cycles();
    std::set<std::vector<pid_t>> seenCycles;
    for (const Json& cycle : reading["cycles"].items) {
        std::vector<pid_t> tids;
        for (const Json& step : cycle.items)
            tids.push_back(static_cast<pid_t>(step["tid"].Int()));
        std::sort(tids.begin(), tids.end());
        seenCycles.insert(tids);
    }
    if (cycles != seenCycles) {
        std::string expected;
        for (const auto& cycle : cycles) {
            expected += "(";
            for (pid_t tid : cycle)
                expected += " " + std::to_string(tid);
            expected += " )";
        }
        expect(false, "cycles " + expected + ", the reading has " + Text(reading["cycles"]));
    }
    expect(reading["deadlock"].IsNull() == cycles.empty(), "deadlock " + Text(reading["deadlock"]));
    // A damaged chopstick's holders cannot be known: the reading says so, and blames no process.
    expect(reading["complete"].boolean == (damaged == 0) && reading["unreadable"].items.empty(),
           "complete " + Text(reading["complete"]) + ", unreadable " + Text(reading["unreadable"]));
    // The exit status is expected to be 1 with a damaged chopstick, otherwise 2 when there is a
    // cycle and 0 when there is none.
    expect(status == (damaged != 0 ? 1 : cycles.empty() ? 0 : 2), "exit status " + std::to_string(status));
    return wrong;
}

} // namespace checker
