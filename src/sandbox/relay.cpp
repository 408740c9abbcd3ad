#include "sandbox/relay.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/exec_trampoline.hpp"
#include "sandbox/call_error.hpp"

namespace korvane::sandbox {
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

[[noreturn]] void Relay(pid_t child, const sigset_t& passed) {
  // The child reports its own start; the streams are its alone, so the
  // parent sees them close when the child's program ends.
  ::close(base::kExecStatusFd);
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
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

}  // namespace

base::Status SplitIntoRelayAndChild() {
  // Held back until the relay passes them on; a signal before then is not lost.
  const sigset_t passed = PassedSignals();
  ::sigprocmask(SIG_BLOCK, &passed, nullptr);
  const pid_t child = ::fork();
  if (child < 0) return base::Fail(CallError("fork", errno));
  if (child > 0) Relay(child, passed);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return base::Fail(CallError("prctl", errno));
  // The relay is outside the PID namespace (parent 0); one that already died
  // left this process to the nest's init.
  if (::getppid() != 0) return base::Fail("the relay ended");
  ::sigprocmask(SIG_UNBLOCK, &passed, nullptr);
  return {};
}

}  // namespace korvane::sandbox
