#include "sandbox/seccomp_filter.hpp"

#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace korvane::sandbox {
namespace {

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

constexpr int kRefusedFamilies[] = {AF_INET, AF_INET6, AF_PACKET};

constexpr const char* kRefusedCalls[] = {
    "ptrace",        "process_vm_readv", "process_vm_writev", "pidfd_getfd",
    "mount",         "umount2",          "move_mount",        "fsopen",
    "fsmount",       "fsconfig",         "open_tree",         "pivot_root",
    "kexec_load",    "kexec_file_load",  "bpf",               "init_module",
    "finit_module",  "delete_module",    "io_uring_setup",    "io_uring_enter",
    "io_uring_register", "open_by_handle_at",
};

base::Error FilterError(const char* step, int result) {
  return base::Error(fmt::format("seccomp {}: {}", step, std::strerror(-result)));
}

}  // namespace

bool SeccompAvailable() { return ::prctl(PR_GET_SECCOMP) >= 0; }

base::Status InstallSeccompDenyList() {
  Filter filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return base::Fail("seccomp: cannot create a filter");
  for (int family : kRefusedFamilies) {
    const int added = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1,
                                       SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family)));
    if (added != 0) return base::Fail(FilterError("socket rule", added));
  }
  for (const char* name : kRefusedCalls) {
    const int call = seccomp_syscall_resolve_name(name);
    // A call this architecture does not have needs no rule.
    if (call == __NR_SCMP_ERROR) continue;
    const int added = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), call, 0);
    if (added != 0) return base::Fail(FilterError(name, added));
  }
  if (const int loaded = seccomp_load(filter.get()); loaded != 0) {
    return base::Fail(FilterError("load", loaded));
  }
  return {};
}

}  // namespace korvane::sandbox
