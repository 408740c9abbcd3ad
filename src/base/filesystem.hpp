#pragma once

#include <sys/types.h>

#include <string>

#include "base/result.hpp"

namespace korvane::base {

// Creates `path` and every missing parent with `mode` (less the process's
// file-creation mask). An existing folder is success; an existing non-folder
// is an error. Error texts follow "mkdir <path>: <reason>".
Status MakeDirectories(const std::string& path, mode_t mode);

}  // namespace korvane::base
