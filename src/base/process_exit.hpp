#pragma once

#include <functional>

namespace korvane::base {

// Registers work that must happen on every way the process ends through
// ExitProcess (for instance, stopping child processes). Hooks run in the order
// they were added.
void AddExitHook(std::function<void()> hook);

// Ends the process at once: runs the exit hooks, flushes standard streams and
// calls _exit, so no static destructor runs while other threads are alive.
[[noreturn]] void ExitProcess(int status);

}  // namespace korvane::base
