#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::base {

// Temporary files of WriteFileDurably and CreateFileDurably start with this,
// so a folder's reader can tell them from finished files (one left by a crash
// is not finished).
inline constexpr std::string_view kTemporaryFilePrefix = ".tmp-";

// Replaces the file at `path` with `content` so that a crash or a power cut
// leaves either the old file or the whole new one: the content goes to a
// temporary file in the same folder, is flushed to the disk, renamed over
// `path`, and the folder is flushed too. The file gets `mode` exactly.
// Errors name the failed call and the path; nothing is left behind on error.
Status WriteFileDurably(const std::string& path, std::string_view content, mode_t mode);

// What CreateFileDurably did.
enum class Creation { Created, FoundExisting };

// As WriteFileDurably, but a file already at `path` (or a link, even a
// dangling one) is never replaced: the final move refuses to, so of two
// processes creating the same file at once exactly one succeeds, and the
// other gets FoundExisting with `path` as the first one left it. A crash
// leaves no file at `path` or the whole one, and at most a temporary file
// beside it.
Result<Creation> CreateFileDurably(const std::string& path, std::string_view content, mode_t mode);

// Flushes a folder's entries (names created, renamed or removed) to the disk.
Status SyncFolder(const std::string& folder);

}  // namespace korvane::base
