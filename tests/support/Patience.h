#pragma once

#include <chrono>

namespace tests {

// How long any test waits for an event it expects before it fails. Generous, since a wait ends as soon
// as its event comes and only a failing test waits it out, on a machine that may be slow (sanitizers,
// several test programs at once).
inline constexpr std::chrono::milliseconds Patience{60000};
inline constexpr int PatienceMs = static_cast<int>(Patience.count());

} // namespace tests
