/*
 * Redirects the process-wide logger into an in-memory list for the object's lifetime. The recorded
 * lines are parsed as JSON records only when Records, WithMessage or Messages are called. The
 * destructor switches the logger back to standard error, which ends capturing.
 */
#include "support/log_capture.hpp"

#include <unistd.h>

#include "base/logger.hpp"

namespace korvane::testing {

LogCapture::LogCapture(base::LogLevel level) {
  auto& logger = base::Logger::Instance();
  logger.SetLevel(level);
  // Logging may come from any thread, so each append takes the mutex.
  logger.SetWriter([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() {
  auto& logger = base::Logger::Instance();
  logger.SetOutput(STDERR_FILENO);
  logger.SetLevel(base::LogLevel::Info);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<nlohmann::json> LogCapture::Records() const {
  std::vector<nlohmann::json> records;
  // Lines copies the list under the lock, so parsing happens outside it; a line that is not JSON
  // makes parse throw.
  for (const auto& line : Lines()) records.push_back(nlohmann::json::parse(line));
  return records;
}

std::vector<nlohmann::json> LogCapture::WithMessage(const std::string& message) const {
  std::vector<nlohmann::json> matching;
  for (auto& record : Records()) {
    // A record without "msg" counts as an empty message.
    if (record.value("msg", "") == message) matching.push_back(std::move(record));
  }
  return matching;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> messages;
  for (const auto& record : Records()) messages.push_back(record.value("msg", ""));
  return messages;
}

}  // namespace korvane::testing
