#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/child_process.hpp"

namespace korvane::testing {

// The environment of this test process with `overrides` applied; an empty
// override value removes the variable.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides);

// Runs `program` to its end (killing it after `limit`) and gives its exit.
base::ChildExit RunProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           base::Duration limit = std::chrono::seconds(60));

}  // namespace korvane::testing
