#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "sandbox/sandbox_policy.hpp"

namespace korvane::sandbox {

// Runs `program` with this process's environment, entering `policy` first
// when there is one, and gives its exit; a failed start is a test failure.
base::ChildExit RunConfined(const std::string& program, const std::vector<std::string>& args,
                            const std::optional<SandboxPolicy>& policy);

// What sandbox_probe reports of one try, as root or, with `user`, as that
// user: "ok" or an error's name.
std::string Probe(const std::vector<std::string>& args, const std::optional<SandboxPolicy>& policy,
                  std::optional<uid_t> user = std::nullopt);

// This process's user and, when it is root, an ordinary one: who a probe
// runs as.
std::vector<std::optional<uid_t>> ProbeUsers();

}  // namespace korvane::sandbox
