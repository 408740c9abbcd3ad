#include "base/exec_trampoline.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvane::base {

const char kExecTrampolineName[] = "korvane-exec-trampoline";

namespace {

[[noreturn]] void ReportFailedStart(int error) {
  [[maybe_unused]] ssize_t ignored = ::write(kExecStatusFd, &error, sizeof error);
  _exit(127);
}

// glibc passes the program's arguments and environment to constructors of
// the main executable; this one runs before any static object of the program
// is built and before any thread exists.
__attribute__((constructor)) void RunExecTrampoline(int argc, char** argv, char** envp) {
  if (argc < 4 || std::strcmp(argv[0], kExecTrampolineName) != 0) return;

  const pid_t expected_parent = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ReportFailedStart(errno);
  if (::getppid() != expected_parent) ReportFailedStart(ESRCH);
  if (::fcntl(kExecStatusFd, F_SETFD, FD_CLOEXEC) != 0) ReportFailedStart(errno);
  ::execve(argv[2], argv + 3, envp);
  ReportFailedStart(errno);
}

}  // namespace
}  // namespace korvane::base
