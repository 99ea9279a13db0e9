#pragma once

#include "kernel/Kernel.h"
#include "table/Picture.h"
#include "table/Scene.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

std::string ChopstickName(int chopstick);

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

class DiningTable {
public:
    DiningTable() = default;
    DiningTable(const DiningTable&) = delete;
    DiningTable& operator=(const DiningTable&) = delete;
    // Ends every worker before anything of a class derived later goes: what the workers use must be
    // owned by a base listed before this one.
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

    std::array<BusyFlag, PhilosopherCount> Busy{};
    std::array<EatTime, PhilosopherCount> EatSeconds{};
    std::array<PictureTriple, PhilosopherCount> Pictures{};
    std::array<std::int32_t, PhilosopherCount> PhilosopherIndex{};
    std::array<HANDLE, PhilosopherCount> Chopsticks{};
    std::array<HANDLE, PhilosopherCount> Workers{};
    std::array<DWORD, PhilosopherCount> WorkerIds{};
    std::array<PhilosopherRecord, PhilosopherCount> Records{};
    std::array<WorkerCount, PhilosopherCount> Running{};

    // Set before the first order; called from the workers' threads.
    WorkerFailureHandler OnWorkerFailure;

private:
    bool StartWorker(int index);
    void ReapFinished();

    // Workers whose slot was taken over by a later one, kept until they have ended.
    std::vector<HANDLE> replaced_;
};
