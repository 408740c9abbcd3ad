#pragma once

#include <string>

#include "base/child_process.hpp"

namespace korvane::testing {

// For helper programs that stand in for a miner about to be killed: starts
// a child with `options`, publishes its process ID in `pidFile` (whole, by a
// rename) and waits until this process is killed. Returns an exit status
// only when the child cannot be started, having said why on standard error.
int HoldStartedChild(const base::ChildProcessOptions& options, const std::string& pidFile);

}  // namespace korvane::testing
