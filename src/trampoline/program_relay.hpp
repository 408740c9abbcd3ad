#pragma once

namespace korvane::trampoline {

// Runs the program opened as `fd` in a child of this process, for a confinement
// whose namespaces only children enter (a PID namespace), while this process
// stays as the relay its parent started: it passes SIGTERM and SIGINT on and
// ends as the child ends (its exit status, or the same signal), so the
// parent's handling of its child holds unchanged. The child dies with the
// relay. The child shares this process's memory until its exec (vfork): no
// page of the trampoline is duplicated for a run.
[[noreturn]] void RunInRelayedChild(int fd, char** argv, char** envp);

}  // namespace korvane::trampoline
