#include "sandbox/seccomp_filter.hpp"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <fmt/format.h>

namespace korvane::sandbox {
namespace {

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

// Calls that reach into other processes or the kernel's own workings.
constexpr const char* kReachingCalls[] = {
    "ptrace",        "process_vm_readv", "process_vm_writev", "pidfd_getfd",
    "mount",         "umount2",          "move_mount",        "fsopen",
    "fsmount",       "fsconfig",         "open_tree",         "pivot_root",
    "kexec_load",    "kexec_file_load",  "bpf",               "init_module",
    "finit_module",  "delete_module",    "io_uring_setup",    "io_uring_enter",
    "io_uring_register", "open_by_handle_at",
};

// Calls that change the host or read the kernel's secrets, whatever rights
// the caller holds: power, swap, the clocks, the names, I/O ports, the
// kernel log, keyrings, process accounting, quotas, performance counters
// (which see other processes and the kernel), userfaultfd (a tool for
// widening kernel races), and joining namespaces.
constexpr const char* kHostCalls[] = {
    "reboot",        "swapon",          "swapoff",     "settimeofday", "clock_settime",
    "clock_adjtime", "adjtimex",        "sethostname", "setdomainname", "ioperm",
    "iopl",          "syslog",          "add_key",     "request_key",  "keyctl",
    "acct",          "quotactl",        "quotactl_fd", "perf_event_open", "userfaultfd",
    "setns",
};

constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS,
                                             CLONE_NEWIPC, CLONE_NEWUSER,   CLONE_NEWPID,
                                             CLONE_NEWNET};

base::Error FilterError(const char* step, int result) {
  return base::Error(fmt::format("seccomp {}: {}", step, std::strerror(-result)));
}

// `name` refused with `error` when the rule's comparisons hold (always, with
// none). A call this architecture does not have needs no rule.
base::Status Refuse(void* filter, const char* name, int error,
                    std::initializer_list<scmp_arg_cmp> comparisons = {}) {
  const int call = seccomp_syscall_resolve_name(name);
  if (call == __NR_SCMP_ERROR) return {};
  const int added = seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(error), call,
                                           static_cast<unsigned>(comparisons.size()),
                                           comparisons.size() == 0 ? nullptr : comparisons.begin());
  if (added != 0) return base::Fail(FilterError(name, added));
  return {};
}

// Sockets of every family but AF_UNIX (EACCES, so that kernels without
// Landlock's network rules keep the network out too).
base::Status RefuseNonUnixSockets(void* filter) {
  for (const char* call : {"socket", "socketpair"}) {
    if (auto refused = Refuse(filter, call, EACCES, {SCMP_A0(SCMP_CMP_NE, AF_UNIX)}); !refused) {
      return refused;
    }
  }
  return {};
}

base::Status RefuseCalls(void* filter) {
  for (const char* name : kReachingCalls) {
    if (auto refused = Refuse(filter, name, EPERM); !refused) return refused;
  }
  for (const char* name : kHostCalls) {
    if (auto refused = Refuse(filter, name, EPERM); !refused) return refused;
  }
  return {};
}

// No new namespace: clone and unshare with any namespace flag are refused;
// clone3, whose flags lie in memory a filter cannot read, answers ENOSYS so
// that the C library falls back to clone.
base::Status RefuseNewNamespaces(void* filter) {
  for (unsigned long flag : kNamespaceFlags) {
    for (const char* call : {"clone", "unshare"}) {
      if (auto refused = Refuse(filter, call, EPERM, {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)});
          !refused) {
        return refused;
      }
    }
  }
  return Refuse(filter, "clone3", ENOSYS);
}

}  // namespace

bool SeccompAvailable() { return ::prctl(PR_GET_SECCOMP) >= 0; }

base::Status InstallSeccompFilter() {
  Filter filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return base::Fail("seccomp: cannot create a filter");
  for (auto add : {RefuseNonUnixSockets, RefuseCalls, RefuseNewNamespaces}) {
    if (auto added = add(filter.get()); !added) return added;
  }
  if (const int loaded = seccomp_load(filter.get()); loaded != 0) {
    return base::Fail(FilterError("load", loaded));
  }
  return {};
}

}  // namespace korvane::sandbox
