#pragma once

// The page that every process holding a handle to a named semaphore maps: its whole shared state, as
// kernel/Page.h lays it out.

#include "kernel/Page.h"

#include <cstddef>

namespace kernel::detail {

using page::SharedState;
inline constexpr std::uint32_t Magic = page::Magic;
inline constexpr std::size_t MapSize = page::Size;
inline constexpr long LifetimeByte = page::LifetimeByte;
inline constexpr long SetUpByte = page::SetUpByte;
inline constexpr long TakeAwayByte = page::TakeAwayByte;

} // namespace kernel::detail
