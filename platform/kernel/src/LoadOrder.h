#pragma once

// What a fork must find whole is made when the library is loaded, before any thread of it runs: a child
// forked while another thread made it on first use would wait for ever for a set-up that no thread of
// the child finishes, or for a lock that no thread of it holds. Each part makes its own in a constructor
// of this priority, lowest first. The fork handlers registered later take their locks earlier, so a fork
// takes the fork shield, then the registry's lock, the directory's, the handle table's, and last the
// forking thread's block lock: in the order in which calls nest them.

namespace kernel::detail::load {

inline constexpr int Threads = 101;   // ThreadState.cpp
inline constexpr int Handles = 102;   // HandleTable.cpp
inline constexpr int Directory = 103; // Directory.cpp
inline constexpr int Registry = 104;  // Registry.cpp
inline constexpr int Forks = 105;     // Fork.cpp

} // namespace kernel::detail::load
