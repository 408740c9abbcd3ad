#include "base/exec_trampoline.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sandbox.hpp"

namespace korvane::base {

const char kExecTrampolineName[] = "korvane-exec-trampoline";

namespace {

[[noreturn]] void ReportFailedStart(int error, const std::string& step = {}) {
  std::string report(reinterpret_cast<const char*>(&error), sizeof error);
  report += step.substr(0, kMaxStartErrorText);
  [[maybe_unused]] ssize_t ignored = ::write(kExecStatusFd, report.data(), report.size());
  _exit(127);
}

// The sandbox entries of the argument list; fails the start when they do not
// make a policy.
void EnterSandboxFrom(char** first, int count) {
  auto policy = DecodeSandboxPolicy(std::vector<std::string>(first, first + count));
  if (!policy) ReportFailedStart(EINVAL, "sandbox: " + policy.error().Text());
  if (auto entered = EnterSandbox(*policy); !entered) {
    ReportFailedStart(EPERM, "sandbox: " + entered.error().Text());
  }
}

// glibc passes the program's arguments and environment to constructors of
// the main executable; this one runs before any static object of the program
// is built and before any thread exists.
__attribute__((constructor)) void RunExecTrampoline(int argc, char** argv, char** envp) {
  if (argc < 5 || std::strcmp(argv[0], kExecTrampolineName) != 0) return;

  const pid_t expected_parent = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ReportFailedStart(errno);
  if (::getppid() != expected_parent) ReportFailedStart(ESRCH);
  if (::fcntl(kExecStatusFd, F_SETFD, FD_CLOEXEC) != 0) ReportFailedStart(errno);
  const int policy_entries = static_cast<int>(std::strtol(argv[2], nullptr, 10));
  if (policy_entries < 0 || policy_entries > argc - 5) ReportFailedStart(EINVAL);
  if (policy_entries > 0) EnterSandboxFrom(argv + 3, policy_entries);
  char** program = argv + 3 + policy_entries;
  ::execve(program[0], program + 1, envp);
  ReportFailedStart(errno);
}

}  // namespace
}  // namespace korvane::base
