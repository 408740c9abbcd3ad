#pragma once

#include <string>
#include <string_view>

#include "base/durable_file.hpp"
#include "base/result.hpp"

namespace korvane::keys {

// Whole-file access for the key file. Errors read "<operation> <path>:
// <reason>" and never include the content.

// The file's content exactly as stored.
base::Result<std::string> ReadKeyFile(const std::string& path);

// Creates `path` with mode 0600 holding `content`, whole or not at all: the
// content is written to a temporary file beside it, flushed, moved to `path`
// by a rename that never replaces, and the folder is flushed. A file (or
// symbolic link) already at `path` stays as it is and gives FoundExisting;
// the temporary file a crash may leave (".tmp-<name>-XXXXXX") is never read.
base::Result<base::Creation> CreateKeyFile(const std::string& path, std::string_view content);

}  // namespace korvane::keys
