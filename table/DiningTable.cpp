/*
 * Runs the dining philosophers at the table. Five named Windows semaphores with a count of one
 * stand for the chopsticks. Each meal order starts a thread that opens its own handles to them,
 * takes the left chopstick, then the right, swaps the philosopher's and chopsticks' pictures at
 * each step, sleeps for the meal and gives the chopsticks back. DiningTable's arrays hold each
 * philosopher's state: busy flag, meal seconds, running-worker count and pictures. SetUpTable
 * links them into the records that the workers copy. EndAll stops and joins every thread and
 * closes the semaphores.
 */
#include "table/DiningTable.h"

#include "kernel/Failure.h"
#include "kernel/Stop.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Prefix of the semaphores' kernel names; ChopstickNumber matches against the same names.
constexpr const char* ChopstickPrefix = "Paleczka";
constexpr auto Relaxed = std::memory_order_relaxed;

// Turns a Win32 error code into message text; any code not listed is shown by its number.
std::string Reason(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "odmowa dostępu";
    case ERROR_INVALID_NAME:
        return "nieprawidłowa nazwa";
    case ERROR_INVALID_PARAMETER:
        return "nieprawidłowy parametr";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "brak zasobów";
    case ERROR_FILE_NOT_FOUND:
        return "nie istnieje";
    default:
        return "błąd systemu " + std::to_string(error);
    }
}

// The kernel's own reason, when it has one, says what is wrong and where.
std::string ChopstickFailure(const char* what, int chopstick, DWORD error, const std::string& reason) {
    return std::string(what) + " pałeczki " + std::to_string(chopstick) + " (semafor \"" +
           ChopstickName(chopstick) + "\"): " + Reason(error) + (reason.empty() ? "" : " — " + reason);
}

// A worker's own handle to one chopstick, closed however the worker ends.
class ChopstickHandle {
public:
    explicit ChopstickHandle(int chopstick)
        : chopstick_(chopstick),
          handle_(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, ChopstickName(chopstick).c_str())),
          error_(handle_ ? ERROR_SUCCESS : GetLastError()),
          reason_(handle_ ? std::string() : kernel::LastFailureReason()) {}
    ~ChopstickHandle() {
        if (handle_)
            CloseHandle(handle_);
    }
    ChopstickHandle(const ChopstickHandle&) = delete;
    ChopstickHandle& operator=(const ChopstickHandle&) = delete;
    HANDLE Get() const { return handle_; }
    std::string Failure() const {
        return ChopstickFailure("nie można otworzyć", chopstick_, error_, reason_);
    }

private:
    int chopstick_;
    HANDLE handle_;
    DWORD error_;
    std::string reason_;
};

// Counts the worker among his philosopher's running ones until it ends, however it ends.
class RunningWorker {
public:
    explicit RunningWorker(WorkerCount& running) : running_(running) {}
    // left_ stops a second decrement after LeaveAsLast has already left the count.
    ~RunningWorker() {
        if (!left_)
            running_.fetch_sub(1, std::memory_order_acq_rel);
    }
    RunningWorker(const RunningWorker&) = delete;
    RunningWorker& operator=(const RunningWorker&) = delete;

    // Leaves the count now; true when no other worker of his runs.
    bool LeaveAsLast() {
        left_ = true;
        // fetch_sub returns the value before the decrement, so 1 means this worker was the last.
        // With two running, the first to leave sees 2 and keeps the flag set.
        return running_.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }

private:
    WorkerCount& running_;
    bool left_ = false;
};

void LeaveIdle(BusyFlag& busy, EatTime& eatSeconds) {
    busy.store(0, Relaxed);
    eatSeconds.store(0, Relaxed);
}

bool HasEnded(HANDLE thread) {
    // A zero timeout only polls; a failed wait also counts as ended.
    return WaitForSingleObject(thread, 0) != WAIT_TIMEOUT;
}

// Closes the handle, so the caller must not use it afterwards.
void Join(HANDLE thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

std::string MealRefused(const std::string& philosophers, bool several) {
    return std::string("Nie można rozpocząć posiłku ") + (several ? "filozofów " : "filozofa ") +
           philosophers + ": nie można uruchomić wątku";
}

} // namespace

std::string ChopstickName(int chopstick) {
    return ChopstickPrefix + std::to_string(chopstick);
}

namespace {
constexpr std::string_view ThreadPrefix = "Filozof ";
} // namespace

std::string PhilosopherThreadName(int philosopher) {
    return std::string(ThreadPrefix) + std::to_string(philosopher);
}

int PhilosopherOfThread(std::string_view name) {
    // Accepts only the prefix plus one digit from 1 to 5: "Filozof 3" gives 3, while "Filozof 12"
    // or "Filozof 0" gives 0.
    if (name.size() != ThreadPrefix.size() + 1 || !name.starts_with(ThreadPrefix))
        return 0;
    const char digit = name.back();
    return digit >= '1' && digit <= '0' + PhilosopherCount ? digit - '0' : 0;
}

int ChopstickNumber(const std::string& name) {
    for (int n = 1; n <= PhilosopherCount; ++n) {
        if (name == ChopstickName(n))
            return n;
    }
    return 0;
}

// Zero or negative seconds give no pause. Widening to 64 bits keeps 2147483647 seconds from
// overflowing.
std::int64_t MealMilliseconds(std::int32_t seconds) {
    return seconds > 0 ? static_cast<std::int64_t>(seconds) * 1000 : 0;
}

DWORD PhilosopherWorker(void* parameter) {
    // Copied at once, but its pointers still refer to DiningTable's arrays, which the destructor's
    // EndAll keeps alive until every thread is stopped.
    const PhilosopherRecord record = *static_cast<const PhilosopherRecord*>(parameter);
    RunningWorker running(*record.RunningRef);
    const int philosopher = record.Index + 1;
    kernel::NameCurrentThread(PhilosopherThreadName(philosopher).c_str());
    // Each worker opens handles of its own, which ChopstickHandle closes however the worker
    // returns.
    const ChopstickHandle first(LeftChopstick(philosopher));
    const ChopstickHandle second(RightChopstick(philosopher));
    if (!first.Get() || !second.Get()) {
        // Left busy, he could never be clicked again; a later worker of his still runs the order.
        if (running.LeaveAsLast())
            LeaveIdle(*record.BusyRef, *record.EatSecondsRef);
        if (record.FailureRef && *record.FailureRef)
            (*record.FailureRef)(philosopher,
                                 "Filozof " + std::to_string(philosopher) +
                                     " nie może zacząć posiłku: " + (first.Get() ? second : first).Failure());
        return 0;
    }
    // If the flag is no longer 1, for example because an earlier worker of his finished and
    // cleared it, this worker returns without eating.
    if (record.BusyRef->load(Relaxed) != 1)
        return 0;
    PictureTriple& pictures = *record.PicturesRef;

    // Left first, as every philosopher does. Waiting without a timeout is what holds him while a
    // neighbour has that chopstick.
    WaitForSingleObject(first.Get(), INFINITE);
    record.FirstChopstickPicture->Hide();
    pictures[Lewa]->Show();
    pictures[Bez]->Hide();

    WaitForSingleObject(second.Get(), INFINITE);
    record.SecondChopstickPicture->Hide();
    pictures[Je]->Show();
    pictures[Lewa]->Hide();

    // Sleep takes 32 bits of milliseconds, INFINITE excluded; a long meal is eaten in parts.
    constexpr std::int64_t LongestPause = INFINITE - 1;
    // LongestPause is 4294967294 ms; a 5-second meal gives a single Sleep(5000).
    for (std::int64_t left = MealMilliseconds(record.EatSecondsRef->load(Relaxed)); left > 0;
         left -= LongestPause)
        Sleep(static_cast<DWORD>(std::min(left, LongestPause)));

    // Each chopstick's picture is shown before its semaphore is freed, so the neighbour who takes
    // it next hides it afterwards and not before. The right chopstick goes back first, the reverse
    // of taking.
    record.SecondChopstickPicture->Show();
    ReleaseSemaphore(second.Get(), 1, nullptr);
    record.FirstChopstickPicture->Show();
    ReleaseSemaphore(first.Get(), 1, nullptr);
    pictures[Bez]->Show();
    pictures[Je]->Hide();

    LeaveIdle(*record.BusyRef, *record.EatSecondsRef);
    return 0;
}

DiningTable::~DiningTable() {
    EndAll();
}

void DiningTable::SetUpTable(const std::array<PictureTriple, PhilosopherCount>& philosophers,
                             const std::array<PictureRef, PhilosopherCount>& chopsticks) {
    // Each philosopher's index, 0 to 4, copied into his record.
    for (int i = 0; i < PhilosopherCount; ++i)
        philosopherIndex_[i] = i;
    pictures_ = philosophers;
    for (int i = 0; i < PhilosopherCount; ++i) {
        // Only the pose without chopsticks stays visible at the start.
        pictures_[i][Lewa]->Hide();
        pictures_[i][Je]->Hide();
        LeaveIdle(busy_[i], eatSeconds_[i]);
    }
    for (int n = 1; n <= PhilosopherCount; ++n) {
        // Initial and maximum count 1 allow one holder at a time. For a name that already exists,
        // Windows returns the existing semaphore with its current count.
        chopsticks_[n - 1] = CreateSemaphoreA(nullptr, 1, 1, ChopstickName(n).c_str());
        if (!chopsticks_[n - 1])
            throw std::runtime_error(
                ChopstickFailure("Nie można utworzyć", n, GetLastError(), kernel::LastFailureReason()));
    }
    for (int i = 0; i < PhilosopherCount; ++i) {
        const int philosopher = i + 1;
        // The chopstick pictures follow the semaphores' numbering: philosopher 1 gets picture 5 as
        // his first and picture 1 as his second.
        records_[i] = PhilosopherRecord{philosopherIndex_[i],
                                        &eatSeconds_[i],
                                        &busy_[i],
                                        &pictures_[i],
                                        chopsticks[LeftChopstick(philosopher) - 1],
                                        chopsticks[RightChopstick(philosopher) - 1],
                                        &running_[i],
                                        &OnWorkerFailure};
    }
}

bool DiningTable::StartWorker(int index) {
    DWORD id = 0;
    // The worker gets the address of records_[index], which stays in place for the table's
    // lifetime.
    HANDLE thread = CreateThread(nullptr, 0, &PhilosopherWorker, &records_[index], 0, &id);
    if (!thread)
        return false;
    // An older thread of his moves to replaced_, to be closed once it ends or stopped by EndAll.
    if (workers_[index])
        replaced_.push_back(workers_[index]);
    workers_[index] = thread;
    workerIds_[index] = id;
    return true;
}

void DiningTable::ReapFinished() {
    // Closes and drops only the threads that have ended; running ones stay listed.
    std::erase_if(replaced_, [](HANDLE thread) {
        if (!HasEnded(thread))
            return false;
        CloseHandle(thread);
        return true;
    });
}

void DiningTable::OrderMeal(int philosopher, std::int32_t seconds) {
    const int i = philosopher - 1;
    ReapFinished();
    // Counted as running before his busy flag is set, so that a failing earlier worker never clears the
    // order.
    running_[i].fetch_add(1, std::memory_order_acq_rel);
    eatSeconds_[i].store(seconds, Relaxed);
    busy_[i].store(1, Relaxed);
    if (!StartWorker(i)) {
        // Read right after the failed start, before any other call can change it.
        const DWORD error = GetLastError();
        // A result of 1 means no earlier worker of his is running to clear the flag later.
        if (running_[i].fetch_sub(1, std::memory_order_acq_rel) == 1)
            LeaveIdle(busy_[i], eatSeconds_[i]);
        throw std::runtime_error(MealRefused(std::to_string(philosopher), false) + " (" + Reason(error) +
                                 ")");
    }
}

void DiningTable::OrderAllAtOnce() {
    ReapFinished();
    for (int i = 0; i < PhilosopherCount; ++i) {
        // Every philosopher is counted and flagged before any thread starts.
        running_[i].fetch_add(1, std::memory_order_acq_rel);
        busy_[i].store(1, Relaxed);
    }
    std::string refused;
    int refusals = 0;
    for (int i = 0; i < PhilosopherCount; ++i) {
        if (StartWorker(i))
            continue;
        // Without a worker of his own the flag would stay set for good; an earlier one clears it itself.
        if (running_[i].fetch_sub(1, std::memory_order_acq_rel) == 1)
            LeaveIdle(busy_[i], eatSeconds_[i]);
        // Failures for philosophers 2 and 4 give "2, 4" and the plural wording.
        refused += (refused.empty() ? "" : ", ") + std::to_string(i + 1);
        ++refusals;
    }
    if (!refused.empty())
        throw std::runtime_error(MealRefused(refused, refusals > 1));
}

void DiningTable::EndAll() {
    // Stop them all before joining any, so none waits for one that is already gone.
    for (HANDLE thread : replaced_)
        TerminateThread(thread, 0);
    for (HANDLE thread : workers_)
        if (thread)
            TerminateThread(thread, 0);
    // Join waits for each thread and closes its handle.
    for (HANDLE thread : replaced_)
        Join(thread);
    replaced_.clear();
    for (int i = 0; i < PhilosopherCount; ++i) {
        if (workers_[i]) {
            Join(workers_[i]);
            workers_[i] = nullptr;
        }
        // Closing the table's handles to the semaphores once no worker of its own is left.
        if (chopsticks_[i]) {
            CloseHandle(chopsticks_[i]);
            chopsticks_[i] = nullptr;
        }
    }
}
