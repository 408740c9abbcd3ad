/*
 * Checks how categorizeAssignmentError sorts an error into a category and a log level by matching
 * words in its text. The order of the checks settles texts that hold several words, and matching
 * is case-sensitive. Texts that differ only in capital letters therefore fall through to the
 * generic Request Exception at error level.
 */
#include "nodeassigner/error_category.hpp"

#include <gtest/gtest.h>

namespace korvane::nodeassigner {
namespace {

// "assignment rejected" is tested before "server error", and "timeout" before "connection", so the
// lowercase connection timeout is a timeout at info level. The capitalized "Connection" and
// "Timeout" match nothing.
TEST(CategorizeAssignmentErrorTest, FirstMatchingWordDecides) {
  struct Case {
    std::string text;
    std::string_view category;
    base::LogLevel severity;
  };
  const Case cases[] = {
      {"assignment rejected: worker banned", "Assignment Rejected", base::LogLevel::Warning},
      {"assignment rejected: server error: timeout", "Assignment Rejected",
       base::LogLevel::Warning},
      {"server error: database down", "Server Error", base::LogLevel::Warning},
      {"assignment request failed: connection timeout", "Request Timeout", base::LogLevel::Info},
      {"assignment request failed: connection refused", "Connection Error",
       base::LogLevel::Warning},
      {"assignment request failed: Connection refused", "Request Exception",
       base::LogLevel::Error},
      {"assignment request failed: Timeout was reached", "Request Exception",
       base::LogLevel::Error},
      {"failed to parse assignment response: syntax error", "Request Exception",
       base::LogLevel::Error},
      {"empty node assignment received", "Request Exception", base::LogLevel::Error},
  };
  for (const auto& c : cases) {
    const auto result = categorizeAssignmentError(base::Error(c.text));
    EXPECT_EQ(result.category, c.category) << c.text;
    EXPECT_EQ(result.severity, c.severity) << c.text;
  }
}

// The full wrapped text, outer message plus inner cause, is searched, so a timeout word in the
// cause alone is enough.
TEST(CategorizeAssignmentErrorTest, ReadsTheWholeWrappedText) {
  const auto err = base::Error::Wrap("assignment request failed", base::Error("read timeout"));
  EXPECT_EQ(categorizeAssignmentError(err).category, "Request Timeout");
}

}  // namespace
}  // namespace korvane::nodeassigner
