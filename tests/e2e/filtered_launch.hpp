#pragma once

#include <seccomp.h>

namespace korvane::e2e {

// The main of a program that runs PROGRAM [ARG...] under a seccomp filter
// standing in for what the host refuses: `addRules` adds the refusals to a
// filter that allows every other call, which passes to PROGRAM and
// everything it starts. Returns only on failure, with status 2.
int RunUnderFilter(const char* name, bool (*addRules)(scmp_filter_ctx filter), int argc, char** argv);

}  // namespace korvane::e2e
