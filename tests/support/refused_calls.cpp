/*
 * Runs work in a forked child under a seccomp filter that allows every call except the listed
 * ones. The parent gets the child's raw wait status: exit 0 after work returns, 1 after it throws,
 * 125 when the filter could not be loaded, or a fatal signal when a refused call killed it.
 */
#include "support/refused_calls.hpp"

#include <seccomp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvane::testing {
namespace {

constexpr int kFilterFailed = 125;

bool LoadFilter(const std::vector<RefusedCall>& refused) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  bool added = true;
  for (const RefusedCall& rule : refused) {
    const uint32_t action =
        rule.errorNumber == 0 ? SCMP_ACT_KILL_PROCESS : SCMP_ACT_ERRNO(static_cast<uint32_t>(rule.errorNumber));
    // Once one rule fails, no later rules are added and the filter is not loaded.
    added = added && seccomp_rule_add(filter, action, rule.call, 0) == 0;
  }
  const bool loaded = added && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return loaded;
}

}  // namespace

int RunWithCallsRefused(const std::function<void()>& work, const std::vector<RefusedCall>& refused) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A process killed at a call leaves no core file behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // _exit leaves the child without running the atexit handlers or static destructors it copied
    // from the parent.
    if (!LoadFilter(refused)) ::_exit(kFilterFailed);
    int status = 0;
    try {
      work();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  int status = 0;
  // Interrupted waits are retried.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return status;
}

}  // namespace korvane::testing
