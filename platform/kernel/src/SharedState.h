#pragma once

// The page that every process holding a handle to a named semaphore maps: its whole shared state, as
// kernel/Page.h lays it out.

#include "kernel/Kernel.h"
#include "kernel/Page.h"

#include <cstddef>
#include <cstdint>

namespace kernel::detail {

using page::SharedState;
inline constexpr std::uint32_t Magic = page::Magic;
inline constexpr std::size_t MapSize = page::Size;
inline constexpr long LifetimeByte = page::LifetimeByte;
inline constexpr long SetUpByte = page::SetUpByte;
inline constexpr long TakeAwayByte = page::TakeAwayByte;

// Sets up a fresh page: the counts, an empty history, and last its magic.
void Initialise(SharedState& state, LONG initialCount, LONG maximumCount);

// Whether a page's count and maximum are those of a semaphore: written by another process, they are
// checked before any arithmetic.
inline bool IsSound(std::int32_t count, std::int32_t maximum) {
    return maximum > 0 && count >= 0 && count <= maximum;
}

// Gives up a page for good: its addresses become a zero page that can only be read and is never reused,
// so a take or release through a handle closed in the same moment finds no count and changes nothing.
void Retire(SharedState* state);

} // namespace kernel::detail
