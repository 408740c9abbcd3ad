#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/child_process.hpp"

namespace korvane::testing {

// The environment of this test process with `overrides` applied; an empty
// override value removes the variable.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides);

// ASAN_OPTIONS for a program that runs in the solver sandbox: in the
// sanitizer builds the leak checker stops the world with ptrace at exit,
// which the sandbox refuses, so it would end the program with its own fatal
// error instead of the program's status. Leak checks stay on elsewhere.
std::string SandboxedSanitizerOptions();

// Runs `program` to its end (killing it after `limit`) and gives its exit.
base::ChildExit RunProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           base::Duration limit = std::chrono::seconds(60));

}  // namespace korvane::testing
