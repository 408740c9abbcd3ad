#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::workerpool {

// The worker count for the threads option and the optimisation target: a
// positive decimal number is taken as it is; "", "AUTO" (upper case only) and
// numbers of 0 or less mean one worker for "cuda" and one per usable logical
// CPU otherwise. Other texts give "invalid threads value: <text>".
base::Result<int> ParseThreadsConfig(const std::string& threadsStr, const std::string& optimizeFor);

}  // namespace korvane::workerpool
