/*
 * Serves as the main of a launcher program: it installs a seccomp filter that allows every call
 * except those addRules refuses, then execs PROGRAM, which keeps the filter.
 */
#include "e2e/filtered_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvane::e2e {
namespace {

bool InstallFilter(bool (*addRules)(scmp_filter_ctx filter)) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) return false;
  // The filter is loaded only when addRules succeeds; the context is released either way, and a
  // loaded filter stays in force.
  const bool installed = addRules(filter) && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return installed;
}

}  // namespace

int RunUnderFilter(const char* name, bool (*addRules)(scmp_filter_ctx filter), int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", name);
    return 2;
  }
  if (!InstallFilter(addRules)) {
    std::fprintf(stderr, "%s: cannot install the seccomp filter\n", name);
    return 2;
  }
  ::execv(argv[1], argv + 1);
  // execv returns only on failure, leaving errno set for this message.
  std::fprintf(stderr, "%s: cannot run %s: %s\n", name, argv[1], std::strerror(errno));
  return 2;
}

}  // namespace korvane::e2e
