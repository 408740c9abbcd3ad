#pragma once

#include <sys/types.h>

#include <string>

namespace korvane::testing {

// The first child of `parent` found in /proc whose arguments include
// `argument` (any child for none); 0 when there is none.
pid_t ChildOf(pid_t parent, const std::string& argument = "");

// When a process started, in clock ticks since boot: the same seen from
// inside its PID namespace and from outside. Empty for none.
std::string StartTimeOf(pid_t pid);

}  // namespace korvane::testing
