#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane::testing {

// The first child of `parent` found in /proc whose arguments include
// `argument` (any child for none); 0 when there is none.
pid_t ChildOf(pid_t parent, const std::string& argument = "");

// Every process below `parent`: its children, theirs, and so on.
std::vector<pid_t> DescendantsOf(pid_t parent);

// A process's arguments as the process list shows them (NUL bytes between
// them); empty for one that is gone.
std::string CommandLineOf(pid_t pid);

// When a process started, in clock ticks since boot: the same seen from
// inside its PID namespace and from outside. Empty for none.
std::string StartTimeOf(pid_t pid);

}  // namespace korvane::testing
