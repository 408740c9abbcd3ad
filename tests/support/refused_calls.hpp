#pragma once

#include <functional>
#include <vector>

namespace korvane::testing {

// A system call refused in a child process: it fails with `errorNumber`, or
// with 0 the process is killed at that call, before the kernel does any of
// it, as a crash or a power cut at that moment would end it.
struct RefusedCall {
  int call;  // a number of <sys/syscall.h>, such as SYS_renameat2
  int errorNumber = 0;
};

// Runs `work` in a child process (forked, so it sees this process's memory)
// in which every call of `refused` is refused, and gives the child's wait
// status: exit status 0 when `work` returned, 1 when it threw, and SIGSYS
// when a refused call killed it. A child that cannot set up its filter ends
// with status 125.
int RunWithCallsRefused(const std::function<void()>& work, const std::vector<RefusedCall>& refused);

}  // namespace korvane::testing
