#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::base {

// The error of a failed system call on a file: "<call> <path>: <reason>".
Error FileCallError(std::string_view call, const std::string& path, int error_number);

// Creates `path` and every missing parent with `mode` (less the process's
// file-creation mask). An existing folder is success; an existing non-folder
// is an error. Error texts follow "mkdir <path>: <reason>".
Status MakeDirectories(const std::string& path, mode_t mode);

}  // namespace korvane::base
