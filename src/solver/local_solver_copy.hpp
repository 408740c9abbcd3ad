#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::solver {

// Accepts the solver program already at `path` in place of a fresh download
// when it is a regular file, reached without following a symlink, whose
// SHA-256 is `expectedSha256` (lower-case hex); it is then made executable
// (0755). The published file is pinned by that digest, so a download could
// bring nothing else. The error says why the copy is not used.
base::Status AdoptVerifiedLocalCopy(const std::string& path, std::string_view expectedSha256);

}  // namespace korvane::solver
