#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::base {

// Temporary files of WriteFileDurably start with this, so a folder's reader
// can tell them from finished files (one left by a crash is not finished).
inline constexpr std::string_view kTemporaryFilePrefix = ".tmp-";

// Replaces the file at `path` with `content` so that a crash or a power cut
// leaves either the old file or the whole new one: the content goes to a
// temporary file in the same folder, is flushed to the disk, renamed over
// `path`, and the folder is flushed too. The file gets `mode` exactly.
// Errors name the failed call and the path; nothing is left behind on error.
Status WriteFileDurably(const std::string& path, std::string_view content, mode_t mode);

// Flushes a folder's entries (names created, renamed or removed) to the disk.
Status SyncFolder(const std::string& folder);

}  // namespace korvane::base
