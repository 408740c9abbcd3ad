// e2e-without-namespaces PROGRAM [ARG...]: runs PROGRAM as under a service
// unit or a security module that refuses new namespaces. A seccomp filter
// answers unshare and clone with any namespace flag with EPERM (clone3,
// whose flags it cannot read, with ENOSYS, so the C library falls back to
// clone); the filter passes to PROGRAM and everything it starts, and leaves
// every other call alone.
#include <sched.h>

#include <cerrno>
#include <initializer_list>

#include "e2e/filtered_launch.hpp"

namespace {

constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                             CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET};

bool RefuseNamespaces(scmp_filter_ctx filter) {
  bool refused = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  for (unsigned long flag : kNamespaceFlags) {
    for (int call : {SCMP_SYS(clone), SCMP_SYS(unshare)}) {
      refused = refused && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 1,
                                            SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
    }
  }
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::e2e::RunUnderFilter("e2e-without-namespaces", RefuseNamespaces, argc, argv);
}
