/*
 * Builds the table's event history: for each chopstick it reads the kernel layer's event list,
 * names each event's process from the present reading's handles, and marks which waits ended later
 * or are still going on. The per-chopstick lists are merged by kernel::objects::CausalOrder, and
 * each event's times are rewritten to its place in that order. FormatHistoryText and
 * FormatHistoryJson render the merged list, and chopsticks that could not be read are reported in
 * the list of unread ones. CycleClosedAt uses the history to date the moment a present cycle of
 * waits closed.
 */
#include "inspector/History.h"

#include "table/DiningTable.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <utility>

namespace inspector {

namespace {

using kernel::objects::EventKind;

std::int64_t ClockNanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    // Nanoseconds since the clock's epoch, e.g. tv_sec 3 and tv_nsec 5 give 3000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Ends a wait of its thread for its chopstick: also his taking back what --release took from him.
bool Ends(EventKind kind) {
    // ReadHistory uses this to decide whether a WaitBegun was ended by a later event of the same
    // pid and tid on the same chopstick.
    return kind == EventKind::TakeAfterWait || kind == EventKind::WaitTimedOut ||
           kind == EventKind::WaitEnded || kind == EventKind::Rollback;
}

} // namespace

namespace {

// A wall-clock time in `format`, with its milliseconds after it: events' times are the kernel's tick.
std::string LocalTime(std::int64_t real, const char* format) {
    // Nanoseconds are split into whole seconds for strftime and milliseconds for the suffix:
    // 1500000000 gives second 1 and ".500".
    const std::time_t seconds = static_cast<std::time_t>(real / 1000000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    // The suffix is written right after what strftime wrote; when strftime returns 0 because the
    // text did not fit, the suffix starts the buffer.
    std::snprintf(text + length, sizeof text - length, ".%03lld",
                  static_cast<long long>((real % 1000000000) / 1000000));
    return text;
}

} // namespace

std::string ClockTime(const TableHistory& history, std::int64_t monotonic) {
    // realtimeOffset turns a monotonic tick into wall-clock nanoseconds before formatting.
    return LocalTime(monotonic + history.realtimeOffset, "%H:%M:%S");
}

namespace {

std::string IsoTime(std::int64_t real) {
    return LocalTime(real, "%Y-%m-%dT%H:%M:%S");
}

// Release and GiveBack share the name "release"; a kind outside the switch yields an empty name.
const char* JsonKind(EventKind kind) {
    switch (kind) {
    case EventKind::Take:
        return "take";
    case EventKind::TakeAfterWait:
        return "take_after_wait";
    case EventKind::Release:
    case EventKind::GiveBack:
        return "release";
    case EventKind::WaitBegun:
        return "wait_begun";
    case EventKind::WaitTimedOut:
        return "wait_timed_out";
    case EventKind::WaitEnded:
        return "wait_ended";
    case EventKind::TakenAway:
        return "taken_away";
    case EventKind::Rollback:
        return "rollback";
    }
    return "";
}

// Builds the Polish phrase for one event in the text output; the chopstick's name is the fallback
// for a kind outside the switch.
std::string Deed(const HistoryEvent& e) {
    const std::string& c = e.chopstick;
    switch (e.event.kind) {
    case EventKind::Take:
        return "bierze " + c;
    case EventKind::TakeAfterWait:
        return "doczekał się i bierze " + c;
    case EventKind::Release:
        // Nothing counted: his release settles what paleczki --release gave back on his behalf.
        if (e.event.amount == 0)
            return "odkłada " + c + ", już odłożoną za niego przez paleczki --release";
        return e.event.amount == 1 ? "odkłada " + c
                                   : "oddaje " + c + " " + std::to_string(e.event.amount) + " razy";
    case EventKind::WaitBegun:
        // The note depends on the flags ReadHistory set: still waiting now, or a process no longer
        // running whose wait no later event ended; otherwise no note.
        return "czeka na " + c +
               (e.stillWaiting                       ? " (czeka nadal)"
                : e.program.empty() && !e.endedLater ? " (nie doczekał się: proces już nie działa)"
                                                     : "");
    case EventKind::WaitTimedOut:
        return "przestaje czekać na " + c + ": minął czas";
    case EventKind::WaitEnded:
        return "przestaje czekać na " + c + ": wątek zakończono";
    case EventKind::TakenAway:
        return "--release: " + c + " zabrana wątkowi " + std::to_string(e.event.amount) +
               " i odłożona na stół";
    case EventKind::Rollback:
        return "odzyskuje " + c + ", zabraną mu poleceniem --release, razem z pałeczką, na którą czekał";
    case EventKind::GiveBack:
        return "odkłada " + c + " z powrotem, bo " +
               (e.owed.empty() ? std::string("zabraną mu pałeczkę") : "zabraną mu " + e.owed) +
               " ma w ręce ktoś inny (weźmie obie naraz albo żadnej)";
    }
    return c;
}

} // namespace

// Every path returns a history; trouble with a single chopstick goes into `unread` instead of
// failing the whole read.
std::optional<TableHistory> ReadHistory(const std::string& directory, const Reading& reading,
                                        std::string& error) {
    TableHistory history;
    std::map<pid_t, std::string> programs;
    for (const Chopstick& chopstick : reading.chopsticks)
        for (const Process& process : chopstick.handles)
            programs[process.pid] = process.program;
    // True only when no chopstick is in use yet at least one exists, so the text can explain why
    // an empty history is empty.
    history.noneInUse = std::none_of(reading.chopsticks.begin(), reading.chopsticks.end(),
                                     [](const Chopstick& c) { return c.inUse; }) &&
                        std::any_of(reading.chopsticks.begin(), reading.chopsticks.end(),
                                    [](const Chopstick& c) { return c.exists; });
    // Each chopstick's events in their own order; merged in happened-before order.
    std::vector<std::vector<HistoryEvent>> lists;
    std::vector<std::vector<kernel::objects::Event>> events;
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const std::string name = ChopstickName(n);
        const auto chopstick = std::find_if(reading.chopsticks.begin(), reading.chopsticks.end(),
                                            [&](const Chopstick& c) { return c.name == name; });
        // A chopstick the present reading found damaged is not read again; its damage reason is
        // recorded and it adds no list.
        if (chopstick != reading.chopsticks.end() && chopstick->damage) {
            history.unread.push_back({name, DamageReason(*chopstick->damage)});
            continue;
        }
        std::string why;
        const auto read = kernel::objects::ReadHistory(directory, name, why);
        // An absent history with an empty reason counts as no events; a failure with a reason
        // re-reads the semaphore to tell a change since the reading from a lasting problem.
        if (!read && !why.empty()) {
            // Damaged or replaced since the reading of the present: that chopstick's problem only.
            kernel::objects::Problem problem;
            const bool readable = kernel::objects::ReadSemaphore(directory, name, problem).has_value();
            history.unread.push_back({name, readable || problem.reason == kernel::objects::Reason::None
                                                ? "zmieniła się w trakcie odczytu; odczytaj jeszcze raz"
                                                : Reason(problem)});
            continue;
        }
        std::vector<HistoryEvent> list;
        if (read)
            for (const kernel::objects::Event& event : read->events) {
                const auto program = programs.find(event.pid);
                // The program is empty when the pid is not among the present handles; the two
                // flags start false and are set below.
                list.push_back({name,
                                event,
                                program != programs.end() ? program->second : std::string(),
                                false,
                                false,
                                {},
                                read->device,
                                read->inode,
                                read->setUp});
            }
        // A wait that no later event of its thread on this chopstick ended, by a thread that sleeps on it
        // now.
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& e = list[i].event;
            if (e.kind != EventKind::WaitBegun)
                continue;
            // Only later entries are searched, e.g. a WaitBegun at index 2 is ended by a
            // TakeAfterWait of the same thread at index 5.
            const bool ended = std::any_of(list.begin() + static_cast<std::ptrdiff_t>(i) + 1, list.end(),
                                           [&](const HistoryEvent& later) {
                                               return later.event.tid == e.tid && later.event.pid == e.pid &&
                                                      Ends(later.event.kind);
                                           });
            list[i].endedLater = ended;
            // A wait that nothing ended counts as still going on only if the present reading lists
            // that pid and tid among the chopstick's waiting threads.
            list[i].stillWaiting =
                !ended && chopstick != reading.chopsticks.end() &&
                std::any_of(chopstick->waiting.begin(), chopstick->waiting.end(),
                            [&](const Thread& t) { return t.pid == e.pid && t.tid == e.tid; });
        }
        // `events` and `lists` are always pushed together, so a Placed's list and index address
        // both.
        events.emplace_back(read ? read->events : std::vector<kernel::objects::Event>());
        lists.push_back(std::move(list));
    }
    // The pointers stay valid because `events` is not changed after this point.
    std::vector<const std::vector<kernel::objects::Event>*> order;
    for (const auto& list : events)
        order.push_back(&list);
    // Whom --release took a chopstick from, last (by thread id, as the take-away names him).
    std::map<std::uint32_t, std::string> takenFrom;
    for (const kernel::objects::Placed& at : kernel::objects::CausalOrder(order)) {
        HistoryEvent& e = lists[at.list][at.index];
        // Realtime moves by the same amount as monotonic: an event moved from tick 100 to 120
        // gains 20 ns of wall time too.
        e.event.realtime += at.monotonic - e.event.monotonic;
        e.event.monotonic = at.monotonic;
        if (e.event.kind == EventKind::TakenAway)
            takenFrom[e.event.amount] = e.chopstick;
        // The GiveBack's tid is masked to its low 24 bits to match that id, e.g. 0x1000005 becomes
        // 5.
        if (const auto owed = takenFrom.find(static_cast<std::uint32_t>(e.event.tid) & 0xffffff);
            e.event.kind == EventKind::GiveBack && owed != takenFrom.end())
            e.owed = owed->second;
        // The event is moved out of `lists`, which is not read after this loop.
        history.events.push_back(std::move(e));
    }
    history.now = ClockNanoseconds(CLOCK_MONOTONIC);
    // As the chopsticks' own set-up tells it, so that every reading gives a moment the same time.
    history.realtimeOffset = history.events.empty() ? ClockNanoseconds(CLOCK_REALTIME) - history.now
                                                    : history.events.front().event.realtime -
                                                          history.events.front().event.monotonic;
    error.clear();
    return history;
}

// For the first cycle, finds the latest begin of each step's wait; the largest of these, e.g. 250
// from begins at 100 and 250, is when the cycle closed.
std::optional<std::int64_t> CycleClosedAt(const Reading& reading, const TableHistory& history) {
    if (reading.cycles.empty())
        return std::nullopt;
    std::optional<std::int64_t> closed;
    for (const CycleStep& step : reading.cycles.front()) {
        std::optional<std::int64_t> begun;
        // Events are in causal order, so the last match is the thread's most recent wait on that
        // chopstick.
        for (const HistoryEvent& e : history.events)
            if (e.chopstick == step.waitsFor && e.event.kind == EventKind::WaitBegun &&
                e.event.pid == step.thread.pid && e.event.tid == step.thread.tid)
                begun = e.event.monotonic;
        if (!begun)
            return std::nullopt; // that wait is older than the history kept
        closed = std::max(closed.value_or(*begun), *begun);
    }
    return closed;
}

namespace {

std::string UnreadText(const TableHistory& history) {
    std::string out;
    for (const UnreadHistory& u : history.unread)
        out += u.chopstick + ": nie da się odczytać jej historii: " + u.reason + "\n";
    return out;
}

} // namespace

std::string FormatHistoryText(const TableHistory& history) {
    // An empty history gets one of two messages, depending on noneInUse; unread chopsticks follow
    // the message here but precede the event list below.
    if (history.events.empty() && history.noneInUse)
        return "Historia pałeczek: żadnych zdarzeń do pokazania. Żadna pałeczka nie jest teraz używana (nie "
               "działa żadna kopia programu): ich pliki zostały, ale paleczki czyta zdarzenia tylko z "
               "pałeczek, które któraś kopia programu ma otwarte.\n" +
               UnreadText(history);
    if (history.events.empty())
        return "Historia pałeczek: żadnych zdarzeń (żadna pałeczka nie jest używana albo nikt jeszcze "
               "po nią nie sięgnął).\n" +
               UnreadText(history);
    std::string out = UnreadText(history) + "Historia pałeczek, od najdawniejszego zdarzenia (" +
                      std::to_string(history.events.size()) + "):\n";
    for (const HistoryEvent& e : history.events) {
        const auto& v = e.event;
        // The thread name falls back to "?" and the process to its bare pid when no program was
        // found for it.
        out += "  " + LocalTime(v.realtime, "%H:%M:%S") + "  " +
               Printable(v.thread.empty() ? "?" : v.thread) + " (wątek " + std::to_string(v.tid) + ") " +
               (e.program.empty()
                    ? "procesu " + std::to_string(v.pid) + ", który już nie działa,"
                    : "programu " + Printable(e.program) + " (pid " + std::to_string(v.pid) + ")") +
               " " + Deed(e) + "\n";
    }
    return out;
}

// The JSON is assembled by hand, with strings escaped through JsonText; fields that depend on the
// kind are appended only for that kind, and taken_from_tid comes from amount.
std::string FormatHistoryJson(const TableHistory& history) {
    std::string out = "{\"events\": [";
    for (std::size_t i = 0; i < history.events.size(); ++i) {
        const HistoryEvent& e = history.events[i];
        const auto& v = e.event;
        out += (i ? ",\n  " : "\n  ") + std::string("{\"time\": ") + JsonText(IsoTime(v.realtime)) +
               ", \"monotonic_ns\": " + std::to_string(v.monotonic) +
               ", \"chopstick\": " + JsonText(e.chopstick) + ", \"number\": " + std::to_string(v.number) +
               ", \"event\": " + JsonText(JsonKind(v.kind)) + ", \"pid\": " + std::to_string(v.pid) +
               ", \"tid\": " + std::to_string(v.tid) + ", \"thread\": " + JsonText(v.thread) +
               ", \"program\": " + (e.program.empty() ? std::string("null") : JsonText(e.program));
        if (v.kind == EventKind::Release || v.kind == EventKind::GiveBack)
            out += ", \"amount\": " + std::to_string(v.amount);
        if (v.kind == EventKind::GiveBack)
            out += ", \"owed_in_another_hand\": " + (e.owed.empty() ? std::string("null") : JsonText(e.owed));
        if (v.kind == EventKind::TakenAway)
            out += ", \"taken_from_tid\": " + std::to_string(v.amount);
        if (v.kind == EventKind::WaitBegun)
            out += std::string(", \"still_waiting\": ") + (e.stillWaiting ? "true" : "false");
        out += "}";
    }
    // An empty list closes without a newline, giving {"events": [], "unread": []}.
    out += history.events.empty() ? "]" : "\n]";
    out += ", \"unread\": [";
    for (std::size_t i = 0; i < history.unread.size(); ++i)
        out += (i ? ", " : "") + std::string("{\"chopstick\": ") + JsonText(history.unread[i].chopstick) +
               ", \"reason\": " + JsonText(history.unread[i].reason) + "}";
    return out + "]}\n";
}

} // namespace inspector
