// e2e-without-landlock PROGRAM [ARG...]: runs PROGRAM as on a kernel that
// has no Landlock. A seccomp filter answers the three Landlock calls with
// ENOSYS, as such a kernel does; the filter passes to PROGRAM and everything
// it starts, and leaves every other call alone.
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool HideLandlock() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  const bool hidden =
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_add_rule), 0) == 0 &&
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_restrict_self), 0) == 0 &&
      seccomp_load(filter) == 0;
  seccomp_release(filter);
  return hidden;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: e2e-without-landlock PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  if (!HideLandlock()) {
    std::fputs("e2e-without-landlock: cannot install the seccomp filter\n", stderr);
    return 2;
  }
  ::execv(argv[1], argv + 1);
  std::fprintf(stderr, "e2e-without-landlock: cannot run %s: %s\n", argv[1], std::strerror(errno));
  return 2;
}
