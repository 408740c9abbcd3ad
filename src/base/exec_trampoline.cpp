#include "base/exec_trampoline.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/program_relay.hpp"
#include "base/program_start.hpp"

namespace korvane::base {

const char kExecTrampolineName[] = "korvane-exec-trampoline";

namespace {

ConfinementStep confinement_step = nullptr;

constexpr int kProgramDescriptorFloor = 10;

// Asks for SIGKILL on the death of `parent`, which must still be alive. A
// change of user or group clears the request, so a confinement that changes
// them is followed by another.
void DieWithParent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ReportFailedStart(errno);
  if (::getppid() != parent) ReportFailedStart(ESRCH);
}

// Confines this copy with the entries of the argument list; fails the start
// when that cannot be done.
ProgramPlace ConfineWith(char** first, int count) {
  if (confinement_step == nullptr) ReportFailedStart(ENOSYS, "sandbox: not built into this program");
  auto confined = confinement_step(std::vector<std::string>(first, first + count));
  if (!confined) ReportFailedStart(EPERM, "sandbox: " + confined.error().Text());
  return *confined;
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

// glibc passes the program's arguments and environment to constructors of
// the main executable; this one runs before any static object of the program
// is built and before any thread exists.
__attribute__((constructor)) void RunExecTrampoline(int argc, char** argv, char** envp) {
  if (argc < 5 || std::strcmp(argv[0], kExecTrampolineName) != 0) return;

  const pid_t expected_parent = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  DieWithParent(expected_parent);
  if (::fcntl(kExecStatusFd, F_SETFD, FD_CLOEXEC) != 0) ReportFailedStart(errno);
  const int entries = static_cast<int>(std::strtol(argv[2], nullptr, 10));
  if (entries < 0 || entries > argc - 5) ReportFailedStart(EINVAL);
  char** program = argv + 3 + entries;
  const int program_fd = OpenProgram(program[0]);
  if (entries > 0) {
    const ProgramPlace place = ConfineWith(argv + 3, entries);
    DieWithParent(expected_parent);
    if (place == ProgramPlace::kRelayedChild) RunInRelayedChild(program_fd, program + 1, envp);
  }
  RunProgram(program_fd, program + 1, envp);
}

}  // namespace

void SetConfinementStep(ConfinementStep step) { confinement_step = step; }

}  // namespace korvane::base
