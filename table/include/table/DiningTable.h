#pragma once

#include "kernel/Kernel.h"
#include "scene/Scene.h"
#include "table/Picture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

std::string ChopstickName(int chopstick);
// The number of the chopstick of that semaphore name, 1 to 5; 0 for any other name.
int ChopstickNumber(const std::string& name);

// The name a philosopher's workers carry as their thread's name ("Filozof 3"), which top -H, gdb and
// paleczki show; and the philosopher (1 to 5) a thread of that name works for, 0 for any other name.
std::string PhilosopherThreadName(int philosopher);
int PhilosopherOfThread(std::string_view name);

// Each of these words stands alone: nothing else is published through it (the thread start, the
// semaphores and the picture changes order everything else), so its accesses are relaxed.
using BusyFlag = std::atomic<std::uint8_t>;
using EatTime = std::atomic<std::int32_t>;
static_assert(sizeof(BusyFlag) == 1 && BusyFlag::is_always_lock_free);
static_assert(sizeof(EatTime) == 4 && EatTime::is_always_lock_free);

// How many workers of a philosopher have been started and not yet ended. Raised before a thread is
// started and lowered by the worker as it ends, so that it never reads 0 while one of his runs.
using WorkerCount = std::atomic<std::int32_t>;

// Told, on the failing worker's own thread, when a worker cannot run its meal; the message is the
// program's own, in UTF-8. The philosopher has been left idle unless another worker of his runs.
using WorkerFailureHandler = std::function<void(int philosopher, const std::string& message)>;

// What a worker is given; the pointers refer into the table, which outlives every worker.
struct PhilosopherRecord {
    std::int32_t Index;
    EatTime* EatSecondsRef;
    BusyFlag* BusyRef;
    PictureTriple* PicturesRef;
    PictureRef FirstChopstickPicture;
    PictureRef SecondChopstickPicture;
    WorkerCount* RunningRef;
    const WorkerFailureHandler* FailureRef;
};

// Runs one meal of the philosopher whose record it is given; the thread routine of every worker. Whoever
// starts it raises the record's RunningRef first.
DWORD PhilosopherWorker(void* record);

// The eating pause in milliseconds: computed in 64 bits, none for a negative time.
std::int64_t MealMilliseconds(std::int32_t seconds);

// The busy flags as the window's commands read them, by index 0 to 4: 1 from the order of a meal until
// its worker has finished it, else 0.
class BusyFlags {
public:
    explicit BusyFlags(const std::array<BusyFlag, PhilosopherCount>& flags) : flags_(flags) {}
    std::uint8_t operator[](std::size_t index) const { return flags_[index].load(std::memory_order_relaxed); }

private:
    const std::array<BusyFlag, PhilosopherCount>& flags_;
};

// The five philosophers and chopsticks of one window: the meals it orders and the workers that eat them.
// Tests reach the state behind it through DiningTableSeam (table/Testing.h).
class DiningTable {
public:
    DiningTable() = default;
    DiningTable(const DiningTable&) = delete;
    DiningTable& operator=(const DiningTable&) = delete;
    // Ends every worker: what the workers use must be made before the table and go after it.
    virtual ~DiningTable();

    // Hides the lewa and je pictures, clears the flags, creates the five chopsticks and fills the
    // records. Throws std::runtime_error naming the chopstick when one cannot be created.
    void SetUpTable(const std::array<PictureTriple, PhilosopherCount>& philosophers,
                    const std::array<PictureRef, PhilosopherCount>& chopsticks);

    // Philosopher numbers are 1 to 5. Both throw std::runtime_error when a worker's thread cannot be
    // started, leaving that philosopher idle unless an earlier worker of his still runs.
    void OrderMeal(int philosopher, std::int32_t seconds);
    void OrderAllAtOnce();

    // Ends every worker at once, also those whose slot a later worker took over, and joins them; then
    // closes the chopsticks. Nothing a worker uses is touched by a worker afterwards.
    void EndAll();

    const BusyFlags Busy{busy_};

    // Set before the first order; called from the workers' threads.
    WorkerFailureHandler OnWorkerFailure;

private:
    friend class DiningTableSeam;

    bool StartWorker(int index);
    void ReapFinished();

    std::array<BusyFlag, PhilosopherCount> busy_{};
    std::array<EatTime, PhilosopherCount> eatSeconds_{};
    std::array<PictureTriple, PhilosopherCount> pictures_{};
    std::array<std::int32_t, PhilosopherCount> philosopherIndex_{};
    std::array<HANDLE, PhilosopherCount> chopsticks_{};
    // Per philosopher, the worker started last for him, and its id.
    std::array<HANDLE, PhilosopherCount> workers_{};
    std::array<DWORD, PhilosopherCount> workerIds_{};
    // What his workers are given; they stay at their place for the table's whole life.
    std::array<PhilosopherRecord, PhilosopherCount> records_{};
    std::array<WorkerCount, PhilosopherCount> running_{};
    // Workers whose slot was taken over by a later one, kept until they have ended.
    std::vector<HANDLE> replaced_;
};
