/*
 * Names a failed assignment check by searching its error text for fixed phrases, returning the
 * result of the first rule that matches.
 */
#include "nodeassigner/error_category.hpp"

#include <array>

namespace korvane::nodeassigner {
namespace {

struct CategoryRule {
  std::string_view word;
  ErrorCategory result;
};

// Order matters: "server error: connection reset" is a Server Error, not a Connection Error.
constexpr std::array kRules = {
    CategoryRule{"assignment rejected", {"Assignment Rejected", base::LogLevel::Warning}},
    CategoryRule{"server error", {"Server Error", base::LogLevel::Warning}},
    CategoryRule{"timeout", {"Request Timeout", base::LogLevel::Info}},
    CategoryRule{"connection", {"Connection Error", base::LogLevel::Warning}},
};

}  // namespace

ErrorCategory categorizeAssignmentError(const base::Error& err) {
  for (const auto& rule : kRules) {
    if (err.Text().find(rule.word) != std::string::npos) return rule.result;
  }
  return {"Request Exception", base::LogLevel::Error};
}

}  // namespace korvane::nodeassigner
