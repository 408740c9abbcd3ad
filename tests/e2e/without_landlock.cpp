// e2e-without-landlock PROGRAM [ARG...]: runs PROGRAM as on a kernel that
// has no Landlock. A seccomp filter answers the three Landlock calls with
// ENOSYS, as such a kernel does; the filter passes to PROGRAM and everything
// it starts, and leaves every other call alone.
#include <cerrno>

#include "e2e/filtered_launch.hpp"

namespace {

bool HideLandlock(scmp_filter_ctx filter) {
  return seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0) == 0 &&
         seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_add_rule), 0) == 0 &&
         seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_restrict_self), 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  return korvane::e2e::RunUnderFilter("e2e-without-landlock", HideLandlock, argc, argv);
}
