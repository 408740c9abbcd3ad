#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/duration.hpp"

namespace korvane::e2e {

// Starts `program`; throws when it cannot be started.
std::unique_ptr<base::ChildProcess> StartProgram(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::vector<std::string>& env);

// The environment for the built miner: this process's, with HOME at `home`,
// every variable the miner reads cleared so nothing from the caller changes
// what it does, and then `overrides` applied (an empty value removes).
std::vector<std::string> MinerEnvironment(const std::filesystem::path& home,
                                          const std::map<std::string, std::string>& overrides);

// The child's exit once it has ended, waiting up to `limit`; nothing when it
// is still running then.
std::optional<base::ChildExit> WaitForExit(base::ChildProcess& child, base::Duration limit);

// Live processes (zombies left out) whose program file lies inside `folder`,
// whoever their parent is.
std::vector<pid_t> ProcessesRunningFrom(const std::filesystem::path& folder);

// Sends SIGKILL to every process that ProcessesRunningFrom(folder) finds.
void KillProcessesRunningFrom(const std::filesystem::path& folder);

}  // namespace korvane::e2e
