#pragma once

#include "kernel/Kernel.h"
#include "table/Picture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int PhilosopherCount = 5;

// Chopstick n (1 to 5) lies between philosophers n and n + 1; philosopher n holds chopstick n - 1
// (5 for philosopher 1) on his left and chopstick n on his right, and always takes the left one first.
constexpr int LeftChopstick(int philosopher) {
    return philosopher == 1 ? PhilosopherCount : philosopher - 1;
}
constexpr int RightChopstick(int philosopher) {
    return philosopher;
}
std::string ChopstickName(int chopstick);

using BusyFlag = std::atomic<std::uint8_t>;
using EatTime = std::atomic<std::int32_t>;
static_assert(sizeof(BusyFlag) == 1 && BusyFlag::is_always_lock_free);
static_assert(sizeof(EatTime) == 4 && EatTime::is_always_lock_free);

// What a worker is given; the pointers refer into the table, which outlives every worker.
struct PhilosopherRecord {
    std::int32_t Index;
    EatTime* EatSecondsRef;
    BusyFlag* BusyRef;
    PictureTriple* PicturesRef;
    PictureRef FirstChopstickPicture;
    PictureRef SecondChopstickPicture;
};

// Runs one meal of the philosopher whose record it is given; the thread routine of every worker.
DWORD PhilosopherWorker(void* record);

// The eating pause in milliseconds: computed in 64 bits, none for a negative time.
std::int64_t MealMilliseconds(std::int32_t seconds);

class DiningTable {
public:
    DiningTable() = default;
    DiningTable(const DiningTable&) = delete;
    DiningTable& operator=(const DiningTable&) = delete;
    virtual ~DiningTable();

    // Hides the lewa and je pictures, clears the flags, creates the five chopsticks and fills the
    // records. Throws std::runtime_error naming the chopstick when one cannot be created.
    void SetUpTable(const std::array<PictureTriple, PhilosopherCount>& philosophers,
                    const std::array<PictureRef, PhilosopherCount>& chopsticks);

    // Philosopher numbers are 1 to 5. Both throw std::runtime_error when a worker's thread cannot be
    // started, leaving that philosopher idle.
    void OrderMeal(int philosopher, std::int32_t seconds);
    void OrderAllAtOnce();

    // Ends the workers in the slots at once and closes their handles and the chopsticks.
    void EndAll();

    // Ends and joins every worker still running, also those whose slot a later worker took over.
    // Owners whose pictures die before this base call it first in their own destructor.
    void EndAllWorkers();

    std::array<BusyFlag, PhilosopherCount> Busy{};
    std::array<EatTime, PhilosopherCount> EatSeconds{};
    std::array<PictureTriple, PhilosopherCount> Pictures{};
    std::array<std::int32_t, PhilosopherCount> PhilosopherIndex{};
    std::array<HANDLE, PhilosopherCount> Chopsticks{};
    std::array<HANDLE, PhilosopherCount> Workers{};
    std::array<DWORD, PhilosopherCount> WorkerIds{};
    std::array<PhilosopherRecord, PhilosopherCount> Records{};

private:
    bool StartWorker(int index);
    void ReapFinished();
    void CloseChopsticks();

    // Workers whose slot was taken over by a later one, kept until they have ended.
    std::vector<HANDLE> replaced_;
};
