/*
 * Reconciles two successive readings of the chopsticks and finds deadlock cycles among their
 * waiting threads. Inspect reads once, then up to ReadingTries more times, keeping each time only
 * what two consecutive readings agree on. It stops early once the agreement equals both readings
 * and shares the ThreadFiles across every read. FindCycles builds one wait edge per waiting
 * thread, from the waiter to the live holder of its chopstick, and follows those edges to find
 * loops. ExitStatus turns the result into 2, 1 or 0.
 */
#include "inspector/Inspector.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace inspector {

namespace {

using ThreadKey = std::pair<pid_t, pid_t>;

ThreadKey KeyOf(const Thread& thread) {
    return {thread.pid, thread.tid};
}

// Keeps the items of second that also appear in first, in second's order, comparing with same; it
// checks every pair, which suffices for these short lists.
template <class Item, class Same>
std::vector<Item> InBoth(const std::vector<Item>& first, const std::vector<Item>& second, Same same) {
    std::vector<Item> both;
    for (const Item& item : second)
        if (std::any_of(first.begin(), first.end(), [&](const Item& other) { return same(item, other); }))
            both.push_back(item);
    return both;
}

// Further readings after the first, so at most five reads in all.
constexpr int ReadingTries = 4;

} // namespace

// The directory and chopstick values come from the newer reading; unreadable entries are the union
// of both, without duplicates.
Reading Agreed(const Reading& first, const Reading& second) {
    Reading agreed;
    agreed.directory = second.directory;
    agreed.unreadable = second.unreadable;
    for (const Unreadable& u : first.unreadable)
        if (std::find(agreed.unreadable.begin(), agreed.unreadable.end(), u) == agreed.unreadable.end())
            agreed.unreadable.push_back(u);
    for (std::size_t i = 0; i < second.chopsticks.size(); ++i) {
        Chopstick chopstick = second.chopsticks[i];
        // Chopsticks are matched by position and name. One with no match in the earlier reading
        // keeps its counts but loses handles, waiters and holder, because nothing confirms them.
        const Chopstick* before = i < first.chopsticks.size() && first.chopsticks[i].name == chopstick.name
                                      ? &first.chopsticks[i]
                                      : nullptr;
        if (before == nullptr) {
            chopstick.handles.clear();
            chopstick.waiting.clear();
            chopstick.holder.reset();
            chopstick.holderKnown = false;
        } else {
            chopstick.handles = InBoth(before->handles, chopstick.handles,
                                       [](const Process& a, const Process& b) { return a.pid == b.pid; });
            chopstick.waiting = InBoth(before->waiting, chopstick.waiting,
                                       [](const Thread& a, const Thread& b) { return KeyOf(a) == KeyOf(b); });
            // When the holder changed, or was unknown before, it is dropped. holderKnown stays
            // true only when no holder is expected anyway: the chopstick is not taken, or not in
            // use.
            if (chopstick.holder != before->holder || !before->holderKnown) {
                chopstick.holder.reset();
                chopstick.holderKnown = chopstick.count != 0 || !chopstick.inUse;
            }
        }
        agreed.chopsticks.push_back(std::move(chopstick));
    }
    FindCycles(agreed);
    return agreed;
}

void FindCycles(Reading& reading) {
    reading.cycles.clear();
    // Each sleeping thread waits for one chopstick, so every thread has at most one way out.
    struct Edge {
        const Thread* from;
        std::string chopstick;
        const Thread* to;
    };
    std::map<ThreadKey, Edge> next;
    for (const Chopstick& chopstick : reading.chopsticks) {
        // A holder that is unknown or dead gives no edge, so cycles pass only through live
        // threads.
        if (!chopstick.holder || !chopstick.holder->alive)
            continue;
        // emplace keeps the first edge if a thread were listed under two chopsticks, so each
        // thread has at most one outgoing edge.
        for (const Thread& waiter : chopstick.waiting)
            next.emplace(KeyOf(waiter), Edge{&waiter, chopstick.name, &*chopstick.holder});
    }
    std::set<ThreadKey> done;
    for (const auto& [start, unused] : next) {
        if (done.contains(start))
            continue;
        std::vector<ThreadKey> path;
        std::set<ThreadKey> onPath;
        ThreadKey at = start;
        // The walk ends at a thread already handled, at one already on this path (a loop), or at
        // one that waits for nothing.
        while (!done.contains(at) && !onPath.contains(at) && next.contains(at)) {
            path.push_back(at);
            onPath.insert(at);
            at = KeyOf(*next.at(at).to);
        }
        // The loop is the part of the path from the first visit of the repeated thread.
        if (onPath.contains(at)) {
            auto first = std::find(path.begin(), path.end(), at);
            std::vector<ThreadKey> loop(first, path.end());
            // Rotating to the smallest key makes the same cycle always start at the same thread,
            // whichever thread the walk began at.
            std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
            std::vector<CycleStep> cycle;
            for (const ThreadKey& key : loop) {
                const Edge& edge = next.at(key);
                cycle.push_back({*edge.from, edge.chopstick});
            }
            reading.cycles.push_back(std::move(cycle));
        }
        done.insert(path.begin(), path.end());
    }
    std::sort(reading.cycles.begin(), reading.cycles.end(),
              [](const auto& a, const auto& b) { return KeyOf(a.front().thread) < KeyOf(b.front().thread); });
}

// Any failed read returns nullopt, with error set by ReadOnce. If the readings never settle, the
// last agreement is returned.
std::optional<Reading> Inspect(const std::string& directory, std::string& error) {
    ThreadFiles files;
    std::optional<Reading> previous = ReadOnce(directory, error, files);
    if (!previous)
        return std::nullopt;
    Reading agreed;
    for (int attempt = 0; attempt < ReadingTries; ++attempt) {
        std::optional<Reading> current = ReadOnce(directory, error, files);
        if (!current)
            return std::nullopt;
        agreed = Agreed(*previous, *current);
        if (agreed.chopsticks == current->chopsticks && agreed.chopsticks == previous->chopsticks)
            break;
        previous = std::move(current);
    }
    return agreed;
}

// A cycle wins over an incomplete or damaged reading, matching the order of the text verdict.
int ExitStatus(const Reading& reading) {
    if (!reading.cycles.empty())
        return 2;
    return reading.Incomplete() || reading.Damaged() ? 1 : 0;
}

} // namespace inspector
