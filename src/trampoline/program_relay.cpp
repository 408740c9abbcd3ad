#include "trampoline/program_relay.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "trampoline/program_start.hpp"

namespace korvane::trampoline {
namespace {

constexpr int kPassedSignals[] = {SIGTERM, SIGINT};

volatile sig_atomic_t relayed_child = 0;

void PassOn(int signal) {
  if (relayed_child > 0) ::kill(relayed_child, signal);
}

sigset_t PassedSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : kPassedSignals) ::sigaddset(&set, signal);
  return set;
}

// Ends this process as `status` says the child ended.
[[noreturn]] void EndAs(int status) {
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  ::signal(signal, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  _exit(128 + signal);
}

// Runs in the child, which may only make system calls until its exec.
[[noreturn]] void StartProgram(pid_t relay, const sigset_t& passed, int fd, char** argv, char** envp) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ReportFailedStart(errno);
  // A relay outside the child's PID namespace has the ID 0 there; any other
  // parent means the relay already died.
  if (const pid_t parent = ::getppid(); parent != 0 && parent != relay) {
    ReportFailedStart(ESRCH, "the relay ended");
  }
  ::sigprocmask(SIG_UNBLOCK, &passed, nullptr);
  RunProgram(fd, argv, envp);
}

}  // namespace

void RunInRelayedChild(int fd, char** argv, char** envp) {
  // Held back until the relay passes them on; a signal before then is not lost.
  const sigset_t passed = PassedSignals();
  ::sigprocmask(SIG_BLOCK, &passed, nullptr);
  const pid_t relay = ::getpid();
  const pid_t child = ::vfork();
  if (child == 0) StartProgram(relay, passed, fd, argv, envp);
  if (child < 0) ReportFailedStart(errno, "fork the program's process");
  // The child has run its program or reported why it could not: everything
  // this process holds (the start's status pipe, the streams, what the
  // confinement placed for the program) is the child's alone, so the
  // parent sees the streams close when the program ends.
  ::close_range(0, ~0U, 0);
  relayed_child = child;
  struct sigaction action{};
  action.sa_handler = PassOn;
  for (int signal : kPassedSignals) ::sigaction(signal, &action, nullptr);
  ::sigprocmask(SIG_UNBLOCK, &passed, nullptr);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) _exit(127);
  }
  EndAs(status);
}

}  // namespace korvane::trampoline
