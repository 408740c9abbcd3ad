#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log_record.hpp"

namespace korvane::testing {

// Collects every record the process-wide logger writes while it exists, at
// the given level and above; restores standard error and level info after.
class LogCapture {
 public:
  explicit LogCapture(base::LogLevel level = base::LogLevel::Debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;
  std::vector<nlohmann::json> Records() const;
  // Records whose "msg" equals `message`.
  std::vector<nlohmann::json> WithMessage(const std::string& message) const;
  bool Contains(const std::string& message) const { return !WithMessage(message).empty(); }
  // Messages in the order they were written.
  std::vector<std::string> Messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace korvane::testing
