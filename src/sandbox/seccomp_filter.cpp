#include "sandbox/seccomp_filter.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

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

// A comparison of the call's first argument with every field given, as
// libseccomp's SCMP_A0 does not (clang's -Wmissing-field-initializers
// refuses that). For SCMP_CMP_MASKED_EQ, `a` is the mask and `b` the value.
constexpr scmp_arg_cmp FirstArgument(scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return {.arg = 0, .op = op, .datum_a = a, .datum_b = b};
}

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
    if (auto refused = Refuse(filter, call, EACCES, {FirstArgument(SCMP_CMP_NE, AF_UNIX)}); !refused) {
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
      if (auto refused = Refuse(filter, call, EPERM, {FirstArgument(SCMP_CMP_MASKED_EQ, flag, flag)});
          !refused) {
        return refused;
      }
    }
  }
  return Refuse(filter, "clone3", ENOSYS);
}

// The rules, compiled by libseccomp and read back as instructions.
base::Result<std::string> Compile() {
  Filter filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return base::Fail("seccomp: cannot create a filter");
  for (auto add : {RefuseNonUnixSockets, RefuseCalls, RefuseNewNamespaces}) {
    if (auto added = add(filter.get()); !added) return base::Fail(added.error());
  }
  const base::UniqueFd program(::memfd_create("seccomp-filter", MFD_CLOEXEC));
  if (!program.Valid()) return base::Fail(fmt::format("seccomp memfd_create: {}", std::strerror(errno)));
  if (const int exported = seccomp_export_bpf(filter.get(), program.Get()); exported != 0) {
    return base::Fail(FilterError("export", exported));
  }
  std::string bytes(BPF_MAXINSNS * sizeof(sock_filter) + 1, '\0');
  const ssize_t length = ::pread(program.Get(), bytes.data(), bytes.size(), 0);
  if (length < 0) return base::Fail(fmt::format("seccomp read back: {}", std::strerror(errno)));
  bytes.resize(static_cast<size_t>(length));
  return bytes;
}

}  // namespace

bool SeccompAvailable() { return ::prctl(PR_GET_SECCOMP) >= 0; }

const base::Result<std::string>& CompiledSeccompFilter() {
  static const base::Result<std::string> compiled = Compile();
  return compiled;
}

base::Status InstallSeccompFilter(std::string_view program) {
  if (program.empty()) {
    const auto& compiled = CompiledSeccompFilter();
    if (!compiled) return base::Fail(compiled.error());
    program = *compiled;
  }
  const size_t count = program.size() / sizeof(sock_filter);
  if (count == 0 || count > BPF_MAXINSNS || program.size() % sizeof(sock_filter) != 0) {
    return base::Fail("seccomp: not a filter program");
  }
  std::vector<sock_filter> instructions(count);
  std::memcpy(instructions.data(), program.data(), program.size());
  const sock_fprog filter{static_cast<unsigned short>(count), instructions.data()};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    return base::Fail(fmt::format("seccomp load: {}", std::strerror(errno)));
  }
  return {};
}

}  // namespace korvane::sandbox
