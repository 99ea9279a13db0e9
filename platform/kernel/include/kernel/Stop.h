#pragma once

// What code running on a thread started by CreateThread needs to cooperate with TerminateThread.

#include <atomic>
#include <cstdint>
#include <stop_token>

namespace kernel {

// Thrown out of a blocking call of a thread that has been ended; the thread's start routine catches
// it, so the thread unwinds (destructors run) and ends. Never catch it anywhere else.
struct ThreadEnded {};

// The calling thread's stop token; a token that never stops for threads not started by CreateThread.
std::stop_token CurrentStopToken();

// Names the calling thread as the system shows it (top -H, ps -L, gdb); at most 15 bytes are kept.
void NameCurrentThread(const char* name);

// Throws ThreadEnded when the calling thread has been ended.
void ExitIfEnded();

// A one-shot signal between threads of one process. Wait sleeps in the kernel until Set, and throws
// ThreadEnded at once when the waiting thread is ended, without a lost wake-up.
class Signal {
public:
    void Set();
    void Wait();
    bool IsSet() const;

private:
    std::atomic<std::uint32_t> word_{0};
};

} // namespace kernel
