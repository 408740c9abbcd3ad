#pragma once

namespace korvane::base {

// The children this process has started and not yet reaped, as process
// descriptors (a descriptor always names its own process, never a later one
// that reuses the ID). Every exit through ExitProcess sends each SIGTERM.
void AddLiveChild(int pidfd);
void RemoveLiveChild(int pidfd);

// Sends `signal` to every child that has been started and not yet reaped.
void SignalLiveChildren(int signal);

}  // namespace korvane::base
