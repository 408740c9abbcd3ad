#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::keys {

// Whole-file access for the key file. Errors read "<operation> <path>:
// <reason>" and never include the content.

// The file's content exactly as stored.
base::Result<std::string> ReadKeyFile(const std::string& path);

// Creates `path` with mode 0600 and writes `content` to it durably. An
// existing file (or symbolic link) at `path` is an error and stays as it is;
// a partly written file is removed.
base::Status CreateKeyFile(const std::string& path, std::string_view content);

}  // namespace korvane::keys
