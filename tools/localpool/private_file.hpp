#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace korvane::localpool {

// Checks a fully written temporary file before it takes its final name.
using TemporaryFileCheck = std::function<base::Status(const std::filesystem::path& temporary)>;

// Writes `content` to `path` with mode 0600 through a temporary file in the
// same folder and one rename, so readers see the old file or the whole new
// one, never a part. When `check` fails the temporary file is removed and
// `path` stays as it was.
base::Status WritePrivateFile(const std::filesystem::path& path, std::string_view content,
                              const TemporaryFileCheck& check = {});

}  // namespace korvane::localpool
