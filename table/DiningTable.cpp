#include "table/DiningTable.h"

#include "kernel/Stop.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* ChopstickPrefix = "Paleczka";

std::string Reason(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_INVALID_NAME:
        return "invalid name";
    case ERROR_INVALID_PARAMETER:
        return "invalid parameter";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "not enough resources";
    case ERROR_FILE_NOT_FOUND:
        return "not found";
    default:
        return "system error " + std::to_string(error);
    }
}

// A worker's own handle to one chopstick, closed however the worker ends.
class ChopstickHandle {
public:
    explicit ChopstickHandle(const std::string& name)
        : handle_(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str())) {}
    ~ChopstickHandle() {
        if (handle_)
            CloseHandle(handle_);
    }
    ChopstickHandle(const ChopstickHandle&) = delete;
    ChopstickHandle& operator=(const ChopstickHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

bool HasEnded(HANDLE thread) {
    return WaitForSingleObject(thread, 0) != WAIT_TIMEOUT;
}

void EndAndJoin(HANDLE thread) {
    TerminateThread(thread, 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

} // namespace

std::string ChopstickName(int chopstick) {
    return ChopstickPrefix + std::to_string(chopstick);
}

std::int64_t MealMilliseconds(std::int32_t seconds) {
    return seconds > 0 ? static_cast<std::int64_t>(seconds) * 1000 : 0;
}

DWORD PhilosopherWorker(void* parameter) {
    const PhilosopherRecord record = *static_cast<const PhilosopherRecord*>(parameter);
    const int philosopher = record.Index + 1;
    kernel::NameCurrentThread(("Filozof " + std::to_string(philosopher)).c_str());
    const ChopstickHandle first(ChopstickName(LeftChopstick(philosopher)));
    const ChopstickHandle second(ChopstickName(RightChopstick(philosopher)));
    if (!first.get() || !second.get())
        return 0;
    if (record.BusyRef->load() != 1)
        return 0;
    PictureTriple& pictures = *record.PicturesRef;

    WaitForSingleObject(first.get(), INFINITE);
    record.FirstChopstickPicture->Hide();
    pictures[Lewa]->Show();
    pictures[Bez]->Hide();

    WaitForSingleObject(second.get(), INFINITE);
    record.SecondChopstickPicture->Hide();
    pictures[Je]->Show();
    pictures[Lewa]->Hide();

    // Sleep takes 32 bits of milliseconds, INFINITE excluded; a long meal is eaten in parts.
    constexpr std::int64_t LongestPause = INFINITE - 1;
    for (std::int64_t left = MealMilliseconds(record.EatSecondsRef->load()); left > 0; left -= LongestPause)
        Sleep(static_cast<DWORD>(std::min(left, LongestPause)));

    record.SecondChopstickPicture->Show();
    ReleaseSemaphore(second.get(), 1, nullptr);
    record.FirstChopstickPicture->Show();
    ReleaseSemaphore(first.get(), 1, nullptr);
    pictures[Bez]->Show();
    pictures[Je]->Hide();

    record.BusyRef->store(0);
    record.EatSecondsRef->store(0);
    return 0;
}

DiningTable::~DiningTable() {
    EndAllWorkers();
    CloseChopsticks();
}

void DiningTable::SetUpTable(const std::array<PictureTriple, PhilosopherCount>& philosophers,
                             const std::array<PictureRef, PhilosopherCount>& chopsticks) {
    for (int i = 0; i < PhilosopherCount; ++i)
        PhilosopherIndex[i] = i;
    Pictures = philosophers;
    for (int i = 0; i < PhilosopherCount; ++i) {
        Pictures[i][Lewa]->Hide();
        Pictures[i][Je]->Hide();
        EatSeconds[i].store(0);
        Busy[i].store(0);
    }
    for (int n = 1; n <= PhilosopherCount; ++n) {
        const std::string name = ChopstickName(n);
        Chopsticks[n - 1] = CreateSemaphoreA(nullptr, 1, 1, name.c_str());
        if (!Chopsticks[n - 1])
            throw std::runtime_error("Cannot create chopstick " + std::to_string(n) + " (semaphore \"" +
                                     name + "\"): " + Reason(GetLastError()));
    }
    for (int i = 0; i < PhilosopherCount; ++i) {
        const int philosopher = i + 1;
        Records[i] = PhilosopherRecord{PhilosopherIndex[i],
                                       &EatSeconds[i],
                                       &Busy[i],
                                       &Pictures[i],
                                       chopsticks[LeftChopstick(philosopher) - 1],
                                       chopsticks[RightChopstick(philosopher) - 1]};
    }
}

bool DiningTable::StartWorker(int index) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &PhilosopherWorker, &Records[index], 0, &id);
    if (!thread)
        return false;
    if (Workers[index])
        replaced_.push_back(Workers[index]);
    Workers[index] = thread;
    WorkerIds[index] = id;
    return true;
}

void DiningTable::ReapFinished() {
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
    EatSeconds[i].store(seconds);
    Busy[i].store(1);
    if (!StartWorker(i)) {
        const DWORD error = GetLastError();
        Busy[i].store(0);
        EatSeconds[i].store(0);
        throw std::runtime_error("Cannot start the meal of philosopher " + std::to_string(philosopher) +
                                 ": no thread could be started (" + Reason(error) + ")");
    }
}

void DiningTable::OrderAllAtOnce() {
    ReapFinished();
    std::array<bool, PhilosopherCount> hadMeal{};
    for (int i = 0; i < PhilosopherCount; ++i) {
        hadMeal[i] = Workers[i] && !HasEnded(Workers[i]);
        Busy[i].store(1);
    }
    std::string refused;
    for (int i = 0; i < PhilosopherCount; ++i) {
        if (StartWorker(i))
            continue;
        // Without a worker of his own the flag would stay set for good.
        if (!hadMeal[i] || HasEnded(Workers[i])) {
            Busy[i].store(0);
            EatSeconds[i].store(0);
        }
        refused += (refused.empty() ? "" : ", ") + std::to_string(i + 1);
    }
    if (!refused.empty())
        throw std::runtime_error("Cannot start the meal of philosopher " + refused +
                                 ": no thread could be started");
}

void DiningTable::EndAll() {
    for (int i = 0; i < PhilosopherCount; ++i) {
        if (Workers[i]) {
            EndAndJoin(Workers[i]);
            Workers[i] = nullptr;
        }
        if (Chopsticks[i]) {
            CloseHandle(Chopsticks[i]);
            Chopsticks[i] = nullptr;
        }
    }
}

void DiningTable::EndAllWorkers() {
    // Stop them all before joining any, so none waits for one that is already gone.
    for (HANDLE thread : replaced_)
        TerminateThread(thread, 0);
    for (HANDLE thread : Workers)
        if (thread)
            TerminateThread(thread, 0);
    for (HANDLE thread : replaced_)
        EndAndJoin(thread);
    replaced_.clear();
    for (HANDLE& thread : Workers) {
        if (thread) {
            EndAndJoin(thread);
            thread = nullptr;
        }
    }
}

void DiningTable::CloseChopsticks() {
    for (HANDLE& chopstick : Chopsticks) {
        if (chopstick) {
            CloseHandle(chopstick);
            chopstick = nullptr;
        }
    }
}
