/*
 * Turns one Reading of the chopsticks into either a Polish text report or a single JSON object.
 * FormatText walks the chopsticks in order, printing each one's state, the processes that have it
 * open and the threads waiting on it. It then adds the unreadable-entry note, a who-waits-for-whom
 * list, a note naming stopped processes, every deadlock cycle and a closing verdict. FormatJson
 * emits the same facts as fields. JsonThread deliberately leaves its object unclosed, so each
 * caller appends its own closing brace, after extra fields where needed.
 */
#include "inspector/History.h"
#include "inspector/Inspector.h"
#include "scene/Scene.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace inspector {

namespace {

constexpr const char* OtherUserReason = "proces innego użytkownika (jego procesów paleczki nie czyta)";

// Builds a thread object without its closing brace; callers append "}" themselves, and a cycle
// step adds a waits_for field first. For a thread that is no longer alive, pid and tid are still
// written, but the thread name and program become null.
std::string JsonThread(const Thread& t, bool withProgram = true) {
    std::string out = "{\"pid\": " + std::to_string(t.pid) + ", \"tid\": " + std::to_string(t.tid) +
                      ", \"thread\": " + (t.alive ? JsonText(t.name) : "null");
    if (withProgram)
        out += ", \"program\": " + (t.alive ? JsonText(t.program) : std::string("null"));
    return out + ", \"stopped\": " + (t.stopped ? "true" : "false");
}

// Suffix placed inside the closing parenthesis of Who and Short, so a stopped thread is marked
// wherever it is named.
const char* Stopped(const Thread& t) {
    return t.stopped ? ", zatrzymany" : "";
}

// "Filozof 2 (wątek 4260) programu Project1 (pid 4242)"
std::string Who(const Thread& t) {
    // A finished thread is described only by its tid and pid; its name and program are not
    // printed.
    if (!t.alive)
        return "wątek " + std::to_string(t.tid) + " procesu " + std::to_string(t.pid) +
               ", który już się zakończył";
    return Printable(t.name) + " (wątek " + std::to_string(t.tid) + ") programu " + Printable(t.program) +
           " (pid " + std::to_string(t.pid) + Stopped(t) + ")";
}

// Like Who but without the program name; used in the wait list and in the cycles, where lines
// would otherwise grow long.
std::string Short(const Thread& t) {
    if (!t.alive)
        return "zakończony wątek " + std::to_string(t.tid) + " (pid " + std::to_string(t.pid) + ")";
    return Printable(t.name) + " (wątek " + std::to_string(t.tid) + ", pid " + std::to_string(t.pid) +
           Stopped(t) + ")";
}

// "his left/right chopstick" for a philosopher thread; empty for any other thread.
std::string Side(const Thread& t, int chopstick) {
    // A result of 0 means the name is not a philosopher's, so no side is given; a philosopher
    // waiting on a chopstick that is neither his left nor his right gets the third, "not his"
    // text.
    const int philosopher = PhilosopherOfThread(t.name);
    if (philosopher == 0)
        return {};
    if (LeftChopstick(philosopher) == chopstick)
        return ", jego lewa pałeczka";
    if (RightChopstick(philosopher) == chopstick)
        return ", jego prawa pałeczka";
    return ", nie jego pałeczka";
}

// The checks run in a fixed order and the first match wins: damage, then passing, then not in use,
// then a counter whose maximum is not 1, shown raw as count of maximum. Only after these does a
// count of 1 mean the chopstick lies on the table, and a count of 0 fall through to the holder
// cases. A damaged chopstick's count is therefore never consulted.
std::string State(const Chopstick& c) {
    if (c.damage)
        return "nie da się jej odczytać: " + DamageReason(*c.damage) +
               "; nic o niej nie wiadomo (pozostałe pałeczki pokazano jak zwykle)";
    if (c.passing)
        return "właśnie powstaje albo jest zamykana (któryś proces ją tworzy lub zamyka); odczytaj jeszcze "
               "raz";
    if (!c.inUse)
        return "nieużywana (żaden proces nie ma jej otwartej)";
    if (c.maximum != 1)
        return "licznik " + std::to_string(c.count) + " z " + std::to_string(c.maximum);
    if (c.count == 1)
        return "leży na stole";
    if (!c.holderKnown)
        return "wzięta; kto ją trzyma, zmieniło się w trakcie odczytu";
    if (!c.holder)
        return "wzięta; nie wiadomo przez kogo";
    if (!c.holder->alive)
        return "trzyma ją " + Who(*c.holder) + ": nikt jej już nie odda";
    // A stopped holder gets the exact resume command with his pid, since he keeps the chopstick
    // until that process continues.
    if (c.holder->stopped)
        return "trzyma ją " + Who(*c.holder) +
               ": nie odda jej, dopóki jego proces nie zostanie wznowiony (kill -CONT " +
               std::to_string(c.holder->pid) + ")";
    return "trzyma ją " + Who(*c.holder);
}

// Requires takenFrom to be set; FormatText calls this only when it is.
std::string TakenFrom(const Chopstick& c) {
    const Thread& t = *c.takenFrom;
    return "  zabrana poleceniem paleczki --release: " + Who(t) +
           " o tym nie wie; zanim skończy czekać, odzyska ją razem z pałeczką, na którą czeka (obie naraz "
           "albo "
           "żadnej)\n";
}

// Who waits, for a stopped process, or as a stopped process: nothing moves there until it is resumed.
std::string StoppedNote(const Reading& reading) {
    // Collects distinct pids in first-seen order. Only chopsticks with at least one waiter count,
    // and their holder only if still alive. A stopped process with nobody waiting on it is
    // therefore not mentioned.
    std::vector<pid_t> stopped;
    const auto note = [&](const Thread& t) {
        if (t.stopped && std::find(stopped.begin(), stopped.end(), t.pid) == stopped.end())
            stopped.push_back(t.pid);
    };
    for (const Chopstick& c : reading.chopsticks) {
        if (c.waiting.empty())
            continue;
        for (const Thread& t : c.waiting)
            note(t);
        if (c.holder && c.holder->alive)
            note(*c.holder);
    }
    if (stopped.empty())
        return {};
    std::string out =
        "Zatrzymane procesy (Ctrl+Z, SIGSTOP albo debugger) wstrzymują tu ruch; wznowi je: kill -CONT";
    for (const pid_t pid : stopped) {
        out += ' ';
        out += std::to_string(pid);
    }
    return out + "\n";
}

// Returns an empty string for OtherUser; FormatUnreadable gives that case its own wording and
// never calls this for it.
std::string WhatIsMissing(const Unreadable& u) {
    const std::string pid = std::to_string(u.pid);
    const std::string why = kernel::objects::PolishErrno(u.error);
    switch (u.what) {
    case Unreadable::What::Process:
        return "/proc/" + pid + "/fd, /proc/" + pid + "/maps: " + why +
               "; któryś proces, którego nie widać, ma otwartą pałeczkę: może to ten (jego wątków tu brak)";
    case Unreadable::What::Maps:
        return "/proc/" + pid + "/maps: " + why +
               "; nie widać, które pałeczki ma otwarte ani na co czekają jego wątki";
    case Unreadable::What::Syscall:
        return "/proc/" + pid + "/task/*/syscall: " + why +
               " (odczyt wymaga prawa śledzenia procesu, ptrace, które odbiera np. kernel.yama.ptrace_scope "
               "≥ "
               "1); nie widać, na co czekają jego wątki";
    case Unreadable::What::OtherUser:
        break;
    }
    return {};
}

// Fixed English keys for the JSON "what" field, independent of the Polish text.
const char* JsonWhat(Unreadable::What what) {
    switch (what) {
    case Unreadable::What::Process:
        return "process";
    case Unreadable::What::Maps:
        return "maps";
    case Unreadable::What::Syscall:
        return "syscall";
    case Unreadable::What::OtherUser:
        return "other_user";
    }
    return "";
}

// What an unreadable entry says, after its process.
std::string UnreadableReason(const Unreadable& u) {
    // OtherUser entries use the fixed reason text; every other kind uses the Polish wording of its
    // errno.
    return u.what == Unreadable::What::OtherUser ? OtherUserReason : kernel::objects::PolishErrno(u.error);
}

} // namespace

std::string Reason(const kernel::objects::Problem& problem) {
    return kernel::objects::PolishReason(problem);
}

// Reuses the general problem wording by packing the damage's reason, error and type into a
// Problem, leaving its third field empty.
std::string DamageReason(const Damage& damage) {
    return Reason(kernel::objects::Problem{damage.reason, damage.error, {}, damage.type});
}

// Empty when everything was readable. An OtherUser entry is named by its chopstick, because its
// process is not visible; every other entry is named by program and pid.
std::string FormatUnreadable(const Reading& reading) {
    if (reading.unreadable.empty())
        return {};
    std::string out = "Uwaga, nie wszystko dało się odczytać:\n";
    for (const Unreadable& u : reading.unreadable)
        out += u.what == Unreadable::What::OtherUser
                   ? "  " + u.chopstick + " ma otwartą proces, którego nie widać: " + OtherUserReason +
                         "; nie widać, czy ją trzyma ani czy na nią czeka\n"
                   : "  " + Printable(u.program) + " (pid " + std::to_string(u.pid) +
                         "): " + WhatIsMissing(u) + "\n";
    return out;
}

std::string FormatText(const Reading& reading) {
    std::string out = "Pałeczki (" + Printable(reading.directory) + "):\n";
    for (const Chopstick& c : reading.chopsticks) {
        out += "\n" + c.name + ": " + State(c) + "\n";
        if (c.takenFrom)
            out += TakenFrom(c);
        // An unused chopstick gets only its state line, with no open-in or waiting sections.
        if (!c.inUse)
            continue;
        out += "  otwarta w: ";
        if (c.handles.empty())
            out += "nie widać gdzie (patrz uwaga niżej)";
        for (std::size_t i = 0; i < c.handles.size(); ++i)
            out += (i ? ", " : "") + Printable(c.handles[i].program) + " (pid " +
                   std::to_string(c.handles[i].pid) + ")";
        out += "\n  czekają na nią:";
        // With no waiters seen, an incomplete reading says nobody is visible rather than that
        // nobody waits, since a hidden thread could be waiting.
        if (c.waiting.empty())
            out += reading.Incomplete() ? " nie widać nikogo (patrz uwaga niżej)\n" : " nikt\n";
        else
            out += "\n";
        // Each waiter is tagged with whether this chopstick is his left or right, found from the
        // number in its name.
        for (const Thread& t : c.waiting)
            out += "    " + Who(t) + Side(t, ChopstickNumber(c.name)) + "\n";
    }

    if (!reading.unreadable.empty())
        out += "\n" + FormatUnreadable(reading);

    out += "\nKto na kogo czeka:\n";
    bool anyone = false;
    // For each waiter, the branch depends on the holder. A stopped holder and a known holder are
    // named. A taken chopstick without a known holder is reported as held by someone unknown.
    // Otherwise the chopstick is free: a stopped waiter takes it only once resumed, and anyone
    // else is about to get it.
    for (const Chopstick& c : reading.chopsticks) {
        for (const Thread& t : c.waiting) {
            anyone = true;
            out += "  " + Short(t) + " czeka na " + c.name;
            if (c.holder && c.holder->stopped)
                out += ", którą trzyma " + Short(*c.holder) + ": czeka na zatrzymany proces\n";
            else if (c.holder)
                out += ", którą trzyma " + Short(*c.holder) + "\n";
            else if (c.inUse && c.count == 0)
                out += "; kto ją trzyma, nie wiadomo\n";
            else if (t.stopped)
                out += ", która leży na stole; weźmie ją dopiero, gdy jego proces zostanie wznowiony\n";
            else
                out += ", która leży na stole (właśnie ją dostaje)\n";
        }
    }
    if (!anyone)
        out += "  nikt na nikogo nie czeka\n";
    out += StoppedNote(reading);

    out += "\n";
    // Step i's thread waits for step i's chopstick, held by step i+1's thread, wrapping to step 0
    // at the end. For a cycle of A on X and B on Y, the lines read: A waits for X held by B, which
    // waits for Y held by A.
    for (const auto& cycle : reading.cycles) {
        out += "ZAKLESZCZENIE:\n";
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const CycleStep& step = cycle[i];
            const Thread& holder = cycle[(i + 1) % cycle.size()].thread;
            out += (i ? "  który czeka na " : "  " + Short(step.thread) + " czeka na ") + step.waitsFor +
                   ", którą trzyma " + Short(holder) + (i + 1 < cycle.size() ? ",\n" : ".\n");
        }
        out += "Żaden z nich nie ruszy się sam.\n";
    }
    // Precedence of the verdict: a found cycle is reported even when the reading is incomplete or
    // damaged. Only without cycles do those two make the answer unknown.
    if (!reading.cycles.empty())
        out += "Pałeczkę N można odłożyć na stół poleceniem: paleczki --release N\n";
    else if (reading.Incomplete())
        out += "Nie wiadomo, czy jest zakleszczenie: nie wszystko dało się odczytać (patrz wyżej).\n";
    else if (reading.Damaged())
        out += "Nie wiadomo, czy jest zakleszczenie: nie każdą pałeczkę da się odczytać (patrz wyżej).\n";
    else
        out += "Zakleszczenia nie ma.\n";
    return out;
}

// JSON mirror of the reading. The holder, taken_from and waiting entries close their JsonThread
// objects here with "}", and complete is false whenever the text report would call the verdict
// unknown.
std::string FormatJson(const Reading& reading) {
    std::string out = "{\"chopsticks\": [";
    for (std::size_t i = 0; i < reading.chopsticks.size(); ++i) {
        const Chopstick& c = reading.chopsticks[i];
        out += (i ? ", " : "") + std::string("{\"name\": ") + JsonText(c.name) +
               ", \"count\": " + std::to_string(c.count) + ", \"max\": " + std::to_string(c.maximum) +
               ", \"passing\": " + (c.passing ? "true" : "false") +
               ", \"damage\": " + (c.damage ? JsonText(DamageReason(*c.damage)) : std::string("null")) +
               ", \"holder\": " + (c.holder ? JsonThread(*c.holder) + "}" : std::string("null")) +
               ", \"taken_from\": " + (c.takenFrom ? JsonThread(*c.takenFrom) + "}" : std::string("null")) +
               ", \"handles\": [";
        for (std::size_t k = 0; k < c.handles.size(); ++k)
            out += (k ? ", " : "") + std::string("{\"pid\": ") + std::to_string(c.handles[k].pid) +
                   ", \"program\": " + JsonText(c.handles[k].program) + "}";
        out += "], \"waiting\": [";
        for (std::size_t k = 0; k < c.waiting.size(); ++k)
            out += (k ? ", " : "") + JsonThread(c.waiting[k]) + "}";
        out += "]}";
    }
    const auto cycleJson = [](const std::vector<CycleStep>& cycle) {
        std::string steps = "[";
        for (std::size_t i = 0; i < cycle.size(); ++i)
            steps += (i ? ", " : "") + JsonThread(cycle[i].thread, false) +
                     ", \"waits_for\": " + JsonText(cycle[i].waitsFor) + "}";
        return steps + "]";
    };
    out += "], \"deadlock\": ";
    // "deadlock" carries only the first cycle, which FindCycles leaves sorted by its first thread;
    // "cycles" lists them all.
    out += reading.cycles.empty() ? "null" : "{\"cycle\": " + cycleJson(reading.cycles.front()) + "}";
    out += ", \"cycles\": [";
    for (std::size_t i = 0; i < reading.cycles.size(); ++i)
        out += (i ? ", " : "") + cycleJson(reading.cycles[i]);
    out += "], \"complete\": " + std::string(reading.Incomplete() || reading.Damaged() ? "false" : "true") +
           ", \"unreadable\": [";
    for (std::size_t i = 0; i < reading.unreadable.size(); ++i) {
        const Unreadable& u = reading.unreadable[i];
        // A pid of 0 marks an unreadable entry with no known process, so both pid and program are
        // written as null.
        const bool known = u.pid != 0;
        out += (i ? ", " : "") + std::string("{\"pid\": ") + (known ? std::to_string(u.pid) : "null") +
               ", \"program\": " + (known ? JsonText(u.program) : "null") +
               ", \"what\": " + JsonText(JsonWhat(u.what)) +
               ", \"chopstick\": " + (u.chopstick.empty() ? "null" : JsonText(u.chopstick)) +
               ", \"reason\": " + JsonText(UnreadableReason(u)) + "}";
    }
    return out + "]}\n";
}

} // namespace inspector
