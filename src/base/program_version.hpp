#pragma once

#include <string_view>

namespace korvane::base {

// This build's version, as the project declares it ("0.1.0"): what
// `--version`, the start record, the status summary and the build metric
// report, and what the package is versioned as.
std::string_view ProgramVersion();

}  // namespace korvane::base
