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

namespace korvane::base {

const char kExecTrampolineName[] = "korvane-exec-trampoline";

namespace {

ConfinementStep confinement_step = nullptr;

constexpr int kProgramDescriptorFloor = 10;

[[noreturn]] void ReportFailedStart(int error, const std::string& step = {}) {
  std::string report(reinterpret_cast<const char*>(&error), sizeof error);
  report += step.substr(0, kMaxStartErrorText);
  [[maybe_unused]] ssize_t ignored = ::write(kExecStatusFd, report.data(), report.size());
  _exit(127);
}

// Confines this copy with the entries of the argument list; fails the start
// when that cannot be done.
void ConfineWith(char** first, int count) {
  if (confinement_step == nullptr) ReportFailedStart(ENOSYS, "sandbox: not built into this program");
  if (auto confined = confinement_step(std::vector<std::string>(first, first + count)); !confined) {
    ReportFailedStart(EPERM, "sandbox: " + confined.error().Text());
  }
}

// Opened before the confinement, which may make this copy a user who cannot
// reach the program's folder; the kernel still checks, as it runs it, that
// the user and the sandbox may run the program. It is kept above the
// descriptors the confinement places.
int OpenProgram(const char* path) {
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) ReportFailedStart(errno);
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, kProgramDescriptorFloor);
  if (kept < 0) ReportFailedStart(errno);
  ::close(fd);
  return kept;
}

// A script is run by its interpreter, which reads it through /dev/fd: for it
// the descriptor must stay open across exec (ENOENT says so).
[[noreturn]] void RunProgram(int fd, char** argv, char** envp) {
  ::execveat(fd, "", argv, envp, AT_EMPTY_PATH);
  if (errno == ENOENT && ::fcntl(fd, F_SETFD, 0) == 0) ::execveat(fd, "", argv, envp, AT_EMPTY_PATH);
  ReportFailedStart(errno);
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
  const int entries = static_cast<int>(std::strtol(argv[2], nullptr, 10));
  if (entries < 0 || entries > argc - 5) ReportFailedStart(EINVAL);
  char** program = argv + 3 + entries;
  const int program_fd = OpenProgram(program[0]);
  if (entries > 0) ConfineWith(argv + 3, entries);
  RunProgram(program_fd, program + 1, envp);
}

}  // namespace

void SetConfinementStep(ConfinementStep step) { confinement_step = step; }

}  // namespace korvane::base
