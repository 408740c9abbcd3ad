#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/log_record.hpp"

namespace korvane::nodeassigner {

// How a failed assignment check is named in logs and in the assignment reason,
// and the level it is logged at.
struct ErrorCategory {
  std::string_view category;
  base::LogLevel severity;
};

// Sorts an error by the words of the assignment client's texts: "assignment
// rejected", "server error", "timeout", "connection" (first match wins,
// case-sensitive); anything else is a "Request Exception" logged as an error.
ErrorCategory categorizeAssignmentError(const base::Error& err);

}  // namespace korvane::nodeassigner
