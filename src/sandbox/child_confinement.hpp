#pragma once

#include <string>
#include <vector>

#include "sandbox/sandbox_policy.hpp"

namespace korvane::sandbox {

// The confinement entries (base::ChildProcessOptions::confinement) that make
// a child enter `policy` before its program runs. A program that calls this
// has the step that reads them built in.
std::vector<std::string> ChildConfinement(const SandboxPolicy& policy);

// The entries that make a child hold a nest for `policy` (see nest.hpp)
// instead of running its program.
std::vector<std::string> NestConfinement(const SandboxPolicy& policy);

}  // namespace korvane::sandbox
