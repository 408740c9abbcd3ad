/*
 * Reads a JSON-lines log incrementally. Records resumes at the byte offset just past the last
 * complete line and appends parsed lines to a cache, which Matching, WaitFor and Messages all read
 * through. The match helpers compare a record's "msg" string.
 */
#include "e2e/json_log.hpp"

#include <fstream>
#include <thread>

namespace korvane::e2e {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

std::string MessageOf(const Record& record) {
  auto message = record.find("msg");
  // A record without a string "msg" counts as having an empty message.
  return message != record.end() && message->is_string() ? message->get<std::string>() : "";
}

}  // namespace

RecordMatch MessageIs(std::string message) {
  return {.description = "message " + message,
          .accepts = [message](const Record& record) { return MessageOf(record) == message; }};
}

RecordMatch MessageStartsWith(std::string prefix) {
  return {.description = "message starting with " + prefix,
          .accepts = [prefix](const Record& record) {
            return MessageOf(record).starts_with(prefix);
          }};
}

const std::vector<Record>& JsonLog::Records() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return records_;
  in.seekg(offset_);
  // A line still being written has no newline yet: it is read again next time.
  for (std::string line; std::getline(in, line) && !in.eof();) {
    records_.push_back(nlohmann::json::parse(line));
    // offset_ advances only after a line parses; a malformed complete line throws and is retried
    // on the next call.
    offset_ = in.tellg();
  }
  return records_;
}

std::vector<Record> JsonLog::Matching(const RecordMatch& match) {
  std::vector<Record> matching;
  for (const auto& record : Records()) {
    if (match.accepts(record)) matching.push_back(record);
  }
  return matching;
}

std::optional<size_t> JsonLog::WaitFor(const RecordMatch& match, base::Duration limit,
                                       size_t from) {
  const auto deadline = base::Clock::now() + limit;
  for (;;) {
    const auto& records = Records();
    // Records is re-read on each pass so newly written lines are seen, and positions index the
    // whole cache.
    for (size_t i = from; i < records.size(); ++i) {
      if (match.accepts(records[i])) return i;
    }
    // The deadline is checked after a scan, so a record already present is found even with a zero
    // limit.
    if (base::Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string JsonLog::Messages() {
  std::string messages;
  for (const auto& record : Records()) messages += MessageOf(record) + "\n";
  return messages;
}

}  // namespace korvane::e2e
