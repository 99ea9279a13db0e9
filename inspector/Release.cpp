#include "inspector/Release.h"

#include "kernel/History.h"
#include "kernel/Kernel.h"
#include "kernel/Objects.h"
#include "table/DiningTable.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace inspector {

namespace {

using Clock = std::chrono::steady_clock;

// How long the outcome waits for a waiter of the chopstick to take it; a woken thread takes it at once.
constexpr auto TakerPatience = std::chrono::milliseconds(2000);
// How long it then waits for the chopstick's new holder to come to rest: a thread that took it goes on
// at once to eat or to wait for his other chopstick.
constexpr auto RestPatience = std::chrono::milliseconds(3000);
constexpr auto FirstLook = std::chrono::milliseconds(1);
constexpr auto LongestLook = std::chrono::milliseconds(32);

// Waits between two looks at the chopsticks, a little longer each time. A take or a wait changes a page
// only in the copies' memory, which no notice of the system tells, and this process never maps a page
// (a file cut meanwhile would kill it): each look reads the files through the one reader.
class Looks {
public:
    explicit Looks(Clock::time_point until) : until_(until) {}
    // False once the patience is over.
    bool Next() {
        const auto now = Clock::now();
        if (now >= until_)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(interval_, until_ - now));
        interval_ = std::min(interval_ * 2, LongestLook);
        return true;
    }

private:
    Clock::time_point until_;
    std::chrono::milliseconds interval_ = FirstLook;
};

// "Filozof 4 (wątek 21749, pid 20384)"
std::string Named(const Thread& t) {
    return (t.alive ? Printable(t.name) + " (wątek " : std::string("wątek ")) + std::to_string(t.tid) +
           (t.alive ? ", pid " : " procesu ") + std::to_string(t.pid) + (t.stopped ? ", zatrzymany" : "") +
           (t.alive ? ")" : "");
}

bool Same(const Thread& a, const Thread& b) {
    return a.pid == b.pid && a.tid == b.tid;
}

// The step of a cycle at which `holder` waits.
const CycleStep* StepOf(const Reading& reading, const Thread& holder) {
    for (const auto& cycle : reading.cycles)
        for (const CycleStep& step : cycle)
            if (Same(step.thread, holder))
                return &step;
    return nullptr;
}

bool ThreadLives(pid_t pid, pid_t tid) {
    return access(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

const Chopstick* Named(const Reading& reading, const std::string& name) {
    const auto found = std::find_if(reading.chopsticks.begin(), reading.chopsticks.end(),
                                    [&](const Chopstick& c) { return c.name == name; });
    return found != reading.chopsticks.end() ? &*found : nullptr;
}

bool Waits(const Reading& reading, const std::string& chopstick, const Thread& thread) {
    const Chopstick* c = Named(reading, chopstick);
    return c != nullptr && std::any_of(c->waiting.begin(), c->waiting.end(),
                                       [&](const Thread& t) { return Same(t, thread); });
}

ReleaseOutcome Refused(std::string message) {
    ReleaseOutcome outcome;
    outcome.status = ReleaseOutcome::Status::Refused;
    outcome.message = std::move(message);
    return outcome;
}

ReleaseOutcome Failed(std::string message) {
    ReleaseOutcome outcome;
    outcome.status = ReleaseOutcome::Status::Failed;
    outcome.message = std::move(message);
    return outcome;
}

// Waits until a waiter takes the chopstick that lies on the table, or no live waiter can.
void AwaitTaker(const std::string& directory, const std::string& name) {
    Looks looks(Clock::now() + TakerPatience);
    do {
        kernel::objects::Problem problem;
        const auto view = kernel::objects::ReadSemaphore(directory, name, problem);
        if (!view || !view->inUse || view->count == 0)
            return;
    } while (looks.Next());
}

bool Holds(const Chopstick& c, const Thread& thread) {
    return c.count == 0 && c.holder && Same(*c.holder, thread);
}

// Whether the chopsticks that `eater` puts down when his meal ends may reach, directly or through the
// meals they make possible, a live waiter who holds none yet: he would hold one while he waits for
// another, and a circle could close again through him. (A thread that --release took a chopstick from
// takes both at once or none.)
bool MayCloseACircle(const Reading& reading, const Thread& eater) {
    std::vector<Thread> reached{eater}, next{eater};
    while (!next.empty()) {
        const Thread from = next.back();
        next.pop_back();
        for (const Chopstick& c : reading.chopsticks) {
            if (!Holds(c, from))
                continue;
            for (const Thread& waiter : c.waiting) {
                if (!waiter.alive || waiter.stopped ||
                    std::any_of(reached.begin(), reached.end(),
                                [&](const Thread& t) { return Same(t, waiter); }))
                    continue;
                reached.push_back(waiter);
                const auto his = [&](const Chopstick& o) {
                    return Holds(o, waiter) || (o.takenFrom && Same(*o.takenFrom, waiter));
                };
                if (std::none_of(reading.chopsticks.begin(), reading.chopsticks.end(), his))
                    return true;
                next.push_back(waiter);
            }
        }
    }
    return false;
}

// Where a thread of `watched` stands in `reading`, as far as the take-away may have set him moving.
enum class Stand { Resting, Holding, Eating, Moving };

Stand StandOf(const Reading& reading, const Thread& thread) {
    int held = 0;
    for (const Chopstick& c : reading.chopsticks) {
        if (std::any_of(c.waiting.begin(), c.waiting.end(), [&](const Thread& t) { return Same(t, thread); }))
            return Stand::Resting; // asleep, waiting for a chopstick
        held += Holds(c, thread) ? 1 : 0;
    }
    if (held >= 2)
        return MayCloseACircle(reading, thread) ? Stand::Eating : Stand::Resting;
    if (held == 1)
        return Stand::Holding; // on his way to eat or to wait
    // Neither holding nor waiting: woken and not asleep again yet, or ending.
    return ThreadLives(thread.pid, thread.tid) ? Stand::Moving : Stand::Resting;
}

// Whether what `reading` shows lasts until someone eats, waits or is woken: no chopstick lies on the
// table while a live waiter could take it, the chopstick's holder has come to rest (he waits for
// another, eats, is stopped or has ended), and so has every thread of `watched` (those the take-away
// may set moving: who waited before it). A thread who does none of these may close a circle again the
// next moment. `moving` is then one of them.
bool AtRest(const Reading& reading, const std::string& name, const std::vector<Thread>& watched,
            std::optional<Thread>& moving, Stand& stand) {
    moving.reset();
    const Chopstick* chopstick = Named(reading, name);
    if (chopstick == nullptr || !chopstick->inUse || chopstick->damage || chopstick->passing)
        return true;
    if (chopstick->count == 0 && (!chopstick->holder || !chopstick->holderKnown))
        return false;
    for (const Chopstick& c : reading.chopsticks)
        if (c.inUse && !c.damage && !c.passing && c.count > 0 &&
            std::any_of(c.waiting.begin(), c.waiting.end(),
                        [](const Thread& t) { return t.alive && !t.stopped; }))
            return false;
    std::vector<Thread> threads;
    if (chopstick->count == 0)
        threads.push_back(*chopstick->holder);
    threads.insert(threads.end(), watched.begin(), watched.end());
    for (const Thread& thread : threads) {
        if (!thread.alive || thread.stopped)
            continue;
        if (stand = StandOf(reading, thread); stand != Stand::Resting) {
            moving = thread;
            return false;
        }
    }
    return true;
}

// From the chopstick's history: who took it first after it was taken away from `from`, and whether
// `from` has taken it back since.
void ReadTaker(const std::string& directory, const std::string& name, const Thread& from,
               ReleaseOutcome& outcome) {
    using kernel::objects::EventKind;
    std::string error;
    const auto history = kernel::objects::ReadHistory(directory, name, error);
    if (!history)
        return;
    const auto& events = history->events;
    auto away = events.rend();
    for (auto e = events.rbegin(); e != events.rend() && away == events.rend(); ++e)
        if (e->kind == EventKind::TakenAway && e->amount == (static_cast<std::uint32_t>(from.tid) & 0xffffff))
            away = e;
    if (away == events.rend())
        return;
    for (auto e = away.base(); e != events.end(); ++e) {
        if (e->kind != EventKind::Take && e->kind != EventKind::TakeAfterWait &&
            e->kind != EventKind::Rollback)
            continue;
        if (!outcome.taker)
            outcome.taker = Thread{e->pid, e->tid, e->thread, {}, true, false};
        if (e->kind == EventKind::Rollback && e->pid == from.pid && e->tid == from.tid)
            outcome.takenBack = true;
    }
}

} // namespace

std::optional<std::string> ReleaseRefusal(const Reading& reading, int number) {
    const std::string name = ChopstickName(number);
    const Chopstick* found = Named(reading, name);
    if (found == nullptr)
        return "odmawiam: nie ma pałeczki " + name;
    const Chopstick& chopstick = *found;
    if (chopstick.passing)
        return "odmawiam: " + name + " właśnie powstaje albo jest zamykana; spróbuj jeszcze raz";
    if (!chopstick.inUse)
        return "odmawiam: " + name +
               " nie jest używana (żaden proces nie ma jej otwartej), nie ma czego odłożyć";
    if (chopstick.count >= chopstick.maximum)
        return "odmawiam: " + name + " leży na stole, nikt jej nie trzyma";
    if (!chopstick.holder)
        return "odmawiam: nie wiadomo, kto trzyma " + name + "; spróbuj jeszcze raz";
    const Thread& holder = *chopstick.holder;
    if (chopstick.takenFrom)
        return "odmawiam: " + name + " zabrano już " + Named(*chopstick.takenFrom) +
               ", który jej jeszcze nie odzyskał; przerwij zakleszczenie inną pałeczką z cyklu";
    // Taken from anyone who may still use it, it would be held twice: by him and by the next taker.
    const CycleStep* step = StepOf(reading, holder);
    if (step == nullptr)
        return "odmawiam: " + name + " trzyma " + Named(holder) +
               (holder.alive ? ", który nie jest w zakleszczeniu: " +
                                   std::string(holder.stopped ? "jest zatrzymany, ale po wznowieniu " : "") +
                                   "odda ją sam, a zabrana teraz byłaby w dwóch rękach naraz"
                             : ", który się już zakończył; to nie zakleszczenie") +
               ". --release przerywa tylko zakleszczenie (paleczki pokazuje je jako ZAKLESZCZENIE).";
    for (const Chopstick& other : reading.chopsticks)
        if (other.takenFrom && Same(*other.takenFrom, holder))
            return "odmawiam: " + Named(holder) + " ma jeszcze odzyskać " + other.name +
                   "; przerwij zakleszczenie inną pałeczką z cyklu";
    return std::nullopt;
}

ReleaseOutcome Release(const std::string& directory, int number, const std::function<void()>& waiting) {
    std::vector<std::string> names;
    for (int n = 1; n <= PhilosopherCount; ++n)
        names.push_back(ChopstickName(n));
    const std::string name = ChopstickName(number);
    ReleaseOutcome outcome;
    std::vector<Thread> waitersBefore, watched;
    {
        // Held from the reading that decides to the take-away: a second --release waits, then reads what
        // this one left.
        kernel::objects::Problem problem;
        const kernel::objects::TakeAwayLock lock(directory, names, problem, waiting);
        if (!lock.Held())
            return Failed(Printable(problem.path) + ": " + Reason(problem));
        std::string error;
        const auto reading = Inspect(directory, error);
        if (!reading)
            return Failed(error);
        if (auto refusal = ReleaseRefusal(*reading, number))
            return Refused(std::move(*refusal));
        const Chopstick& chopstick = *Named(*reading, name);
        const Thread holder = *chopstick.holder;
        const std::string awaited = StepOf(*reading, holder)->waitsFor;
        waitersBefore = chopstick.waiting;
        for (const Chopstick& c : reading->chopsticks)
            watched.insert(watched.end(), c.waiting.begin(), c.waiting.end());

        // A debt or an order of a thread that has ended will never be settled: it may make room.
        kernel::objects::Ended ended;
        if (const auto view = kernel::objects::ReadSemaphore(directory, name, problem);
            view && view->debtorPid != 0 && !ThreadLives(view->debtorPid, view->debtorTid)) {
            ended.debtorPid = view->debtorPid;
            ended.debtorTid = view->debtorTid;
        }
        if (const auto view = kernel::objects::ReadSemaphore(directory, awaited, problem);
            view && view->rollbackPid != 0) {
            if (ThreadLives(view->rollbackPid, view->rollbackTid))
                return Refused(
                    "odmawiam: na " + awaited + " czeka też wątek " + std::to_string(view->rollbackTid) +
                    " procesu " + std::to_string(view->rollbackPid) +
                    ", który ma jeszcze odzyskać zabraną mu pałeczkę; spróbuj inną pałeczką z cyklu");
            ended.orderPid = view->rollbackPid;
            ended.orderTid = view->rollbackTid;
        }

        HANDLE taken = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
        HANDLE wanted =
            taken != nullptr ? OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, awaited.c_str()) : nullptr;
        if (wanted == nullptr) {
            const DWORD failure = GetLastError();
            if (taken != nullptr)
                CloseHandle(taken);
            return failure == ERROR_FILE_NOT_FOUND
                       ? Refused("odmawiam: " + (taken ? awaited : name) + " przestała być używana")
                       : Failed("nie mogę otworzyć " + (taken ? awaited : name) + " (błąd systemu " +
                                std::to_string(failure) + ")");
        }
        // His take must still be pending once the order is recorded: read again that he sleeps on it.
        const auto stillWaiting = [&] {
            std::string again;
            const auto now = Inspect(directory, again);
            return now && Waits(*now, awaited, holder);
        };
        const auto result =
            kernel::objects::TakeAwayFrom(taken, wanted, holder.pid, holder.tid, ended, stillWaiting);
        CloseHandle(wanted);
        CloseHandle(taken);
        switch (result) {
        case kernel::objects::TakeAway::Given:
            break;
        case kernel::objects::TakeAway::NotHeld:
            return Refused("odmawiam: " + Named(holder) + " przestał trzymać " + name +
                           " w trakcie; nic nie zmieniono");
        case kernel::objects::TakeAway::NotWaiting:
            return Refused("odmawiam: " + Named(holder) + " przestał czekać na " + awaited +
                           " w trakcie; nic nie zmieniono");
        case kernel::objects::TakeAway::DebtOutstanding:
            return Refused("odmawiam: " + name +
                           " zabrano już komuś, kto jej jeszcze nie odzyskał; przerwij zakleszczenie inną "
                           "pałeczką z cyklu");
        case kernel::objects::TakeAway::OrderOutstanding:
            return Refused(
                "odmawiam: na " + awaited +
                " czeka też ktoś, kto ma jeszcze odzyskać zabraną mu pałeczkę; spróbuj inną pałeczką "
                "z cyklu");
        case kernel::objects::TakeAway::Failed:
            return Failed("nie mogę odłożyć " + name);
        }
        outcome.status = ReleaseOutcome::Status::Released;
        outcome.chopstick = name;
        outcome.from = holder;
        outcome.awaited = awaited;
    }
    if (std::any_of(waitersBefore.begin(), waitersBefore.end(), [](const Thread& t) { return !t.stopped; }))
        AwaitTaker(directory, name);
    // What it says must still hold the next moment: the reading that decides waits for the new holder.
    std::optional<Reading> after;
    Looks looks(Clock::now() + RestPatience);
    for (;;) {
        std::string error;
        after = Inspect(directory, error);
        if (!after) {
            outcome.complete = false;
            return outcome;
        }
        std::optional<Thread> moving;
        Stand stand = Stand::Resting;
        if (AtRest(*after, name, watched, moving, stand) || !after->cycles.empty())
            break;
        if (!looks.Next()) {
            outcome.moving = moving ? moving : Named(*after, name)->holder;
            outcome.movingEats = stand == Stand::Eating;
            const Chopstick* now = Named(*after, name);
            outcome.movingHolds =
                outcome.moving && now->count == 0 && now->holder && Same(*now->holder, *outcome.moving);
            break;
        }
    }
    ReadTaker(directory, name, *outcome.from, outcome);
    const Chopstick& now = *Named(*after, name);
    if (now.damage)
        outcome.unreadable = DamageReason(*now.damage);
    outcome.waiting = now.waiting;
    outcome.cycles = after->cycles;
    outcome.complete = !after->Incomplete() && !after->Damaged();
    return outcome;
}

std::string FormatRelease(const ReleaseOutcome& outcome) {
    if (outcome.status != ReleaseOutcome::Status::Released || !outcome.from)
        return {};
    const std::string& name = outcome.chopstick;
    const Thread& from = *outcome.from;
    std::string out =
        name + " zabrana: trzymał ją " + Named(from) + ", który czeka na " + outcome.awaited + ".\n";
    if (!outcome.unreadable.empty())
        out += name + ": nie da się jej teraz odczytać: " + outcome.unreadable + ".\n";
    else if (outcome.taker && Same(*outcome.taker, from))
        out += "Odzyskał ją od razu " + Named(from) + ", razem z " + outcome.awaited + ".\n";
    else if (outcome.taker)
        out += "Wziął ją " + Named(*outcome.taker) + ".\n";
    else if (outcome.waiting.empty())
        out += "Leży na stole: nikt na nią nie czeka.\n";
    else {
        out += "Leży na stole; czekają na nią:";
        for (std::size_t i = 0; i < outcome.waiting.size(); ++i)
            out += (i ? ", " : " ") + Named(outcome.waiting[i]);
        out += std::any_of(outcome.waiting.begin(), outcome.waiting.end(),
                           [](const Thread& t) { return t.stopped; })
                   ? " (zatrzymany weźmie ją dopiero po wznowieniu).\n"
                   : ".\n";
    }
    if (!(outcome.taker && Same(*outcome.taker, from)))
        out += Named(from) + " o tym nie wie. Zanim skończy czekać na " + outcome.awaited + ", odzyska " +
               name +
               ": weźmie obie naraz albo żadnej, więc nie będzie trzymał jednej, czekając na drugą, ani nie "
               "będzie jadł pałeczką " +
               name + ", gdy trzyma ją ktoś inny. Historia (paleczki --history) powie: „odzyskuje " + name +
               "”.\n";
    if (!outcome.cycles.empty()) {
        for (const auto& cycle : outcome.cycles) {
            out += "Zakleszczenie trwa:\n";
            for (std::size_t i = 0; i < cycle.size(); ++i)
                out += "  " + Named(cycle[i].thread) + " czeka na " + cycle[i].waitsFor + ", którą trzyma " +
                       Named(cycle[(i + 1) % cycle.size()].thread) + (i + 1 < cycle.size() ? ",\n" : ".\n");
        }
        out += "Przerwij je kolejnym poleceniem paleczki --release N (pałeczką z tego cyklu).\n";
    } else if (outcome.moving && outcome.movingEats)
        out += "Nie wiadomo, czy zakleszczenie wróci: " + Named(*outcome.moving) +
               " je, a na pałeczki, które odłoży, czekają inni; gdy skończy jeść, krąg może się zamknąć "
               "znowu (paleczki pokaże, co dalej).\n";
    else if (outcome.moving)
        out += "Nie wiadomo, czy zakleszczenie wróci: " + Named(*outcome.moving) +
               (outcome.movingHolds ? " trzyma " + name + ", ale" : "") + " po " +
               std::to_string(RestPatience.count() / 1000) +
               " s jeszcze ani nie je, ani nie czeka na inną pałeczkę; jeśli zacznie czekać, krąg może "
               "się zamknąć znowu (paleczki pokaże, co dalej).\n";
    else if (!outcome.complete)
        out +=
            "Nie wiadomo, czy zakleszczenie trwa: nie wszystko dało się odczytać (paleczki pokaże, czego).\n";
    else
        out += "Zakleszczenia już nie ma.\n";
    return out;
}

int ReleaseStatus(const ReleaseOutcome& outcome) {
    if (outcome.status != ReleaseOutcome::Status::Released)
        return 1;
    if (!outcome.cycles.empty())
        return 2;
    return outcome.moving || !outcome.complete ? 1 : 0;
}

} // namespace inspector
