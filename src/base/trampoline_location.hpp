#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::base {

// The exec trampoline (exec_trampoline.hpp) this process starts its children
// through, opened once, at the first call: for a program run from the tree
// it was built in, that tree's own; otherwise the one the package installs
// beside it (KORVANE_INSTALLED_TRAMPOLINE, relative to the folder of this
// program's executable). Kept open, so that every child runs the trampoline
// this process found, whatever an upgrade later puts at its path. An error
// names the path and why it cannot be run.
struct Trampoline {
  std::string path;
  int fd = -1;  // O_PATH, close-on-exec
};
const Result<Trampoline>& TrampolineProgram();

}  // namespace korvane::base
