#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::solveropencl {

// What this process runs as and under, as text: its user and group IDs and
// groups, capabilities, no_new_privs, seccomp mode and filter count, its
// namespaces, its security label, and the environment variables that steer
// this program, the OpenCL runtimes and the dynamic loader (the miner's
// sandbox marks its policy there too). Processes with the same text run
// with the same rights over the same system. An error when /proc cannot say.
base::Result<std::string> ConfinementOfThisProcess();

}  // namespace korvane::solveropencl
