#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/duration.hpp"

namespace korvane::e2e {

using Record = nlohmann::json;

// Which records a test waits for, with a description for failure output.
struct RecordMatch {
  std::string description;
  std::function<bool(const Record&)> accepts;
};

// Matches records whose "msg" is exactly `message`.
RecordMatch MessageIs(std::string message);
// Matches records whose "msg" begins with `prefix`.
RecordMatch MessageStartsWith(std::string prefix);

// Follows a log file of JSON lines that another process writes. Only
// complete lines count; a missing file is an empty log.
class JsonLog {
 public:
  explicit JsonLog(std::filesystem::path file) : file_(std::move(file)) {}

  // Every complete record written so far, in order.
  const std::vector<Record>& Records();

  // The records that `match` accepts.
  std::vector<Record> Matching(const RecordMatch& match);

  // Waits up to `limit` for a record that `match` accepts at or after
  // position `from`; gives its position, or nothing when time runs out.
  std::optional<size_t> WaitFor(const RecordMatch& match, base::Duration limit, size_t from = 0);

  // The messages in order, for failure output.
  std::string Messages();

 private:
  std::filesystem::path file_;
  std::streamoff offset_ = 0;
  std::vector<Record> records_;
};

}  // namespace korvane::e2e
