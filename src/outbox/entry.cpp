/*
 * Converts outbox entries to and from one-line JSON documents. EncodeEntry writes every field in a
 * fixed order after a version member. DecodeEntry parses without exceptions and checks the
 * version, then ReadEntry validates each field through ReadText, ReadCount, ParseTier and
 * CheckSolution. It fails on the first bad field with a message that names its key.
 */
#include "outbox/entry.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/base58.hpp"
#include "crypto/pool_encryption.hpp"

namespace korvane::outbox {
namespace {

using nlohmann::json;

// The version EncodeEntry writes, and the only one DecodeEntry accepts.
constexpr int kFormatVersion = 1;
constexpr size_t kHashDigits = 64;

// Numbers written with a fraction, such as 1.5, fail the integer test. An unsigned value above the
// int64_t maximum, such as 2^63, is rejected before conversion could wrap it to a negative number.
base::Result<int64_t> ReadCount(const json& document, const char* key, int64_t lowest) {
  const auto member = document.find(key);
  if (member == document.end() || !member->is_number_integer()) {
    return base::Fail(fmt::format("{} must be a whole number", key));
  }
  if (member->is_number_unsigned() &&
      member->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return base::Fail(fmt::format("{} is out of range", key));
  }
  const int64_t value = member->get<int64_t>();
  if (value < lowest) return base::Fail(fmt::format("{} must be at least {}", key, lowest));
  return value;
}

base::Result<std::string> ReadText(const json& document, const char* key) {
  const auto member = document.find(key);
  if (member == document.end() || !member->is_string()) {
    return base::Fail(fmt::format("{} must be a string", key));
  }
  return member->get<std::string>();
}

base::Result<Tier> ParseTier(std::string_view name) {
  for (Tier tier : {Tier::NetworkSolution, Tier::PoolShare}) {
    // Compares against TierName, so both directions use the same names.
    if (TierName(tier) == name) return tier;
  }
  return base::Fail("tier must be network_solution or pool_share");
}

base::Status CheckSolution(const std::string& base58) {
  // Only the decoded length is checked. The text is stored as given.
  auto bytes = crypto::DecodeBase58(base58);
  if (!bytes) return base::Fail(base::Error::Wrap("solution is not Base58", bytes.error()));
  if (bytes->size() != crypto::SOLUTION_SIZE) {
    return base::Fail(fmt::format("solution must be {} bytes, not {}", crypto::SOLUTION_SIZE,
                                  bytes->size()));
  }
  return {};
}

base::Result<Entry> ReadEntry(const json& document) {
  Entry entry;
  auto hash = ReadText(document, "hash");
  if (!hash) return base::Fail(hash.error());
  if (!IsSolutionHash(*hash)) return base::Fail("hash must be 64 lower-case hex digits");
  entry.hash = std::move(*hash);
  auto tier = ReadText(document, "tier");
  if (!tier) return base::Fail(tier.error());
  auto parsedTier = ParseTier(*tier);
  if (!parsedTier) return base::Fail(parsedTier.error());
  entry.tier = *parsedTier;
  auto solution = ReadText(document, "solution");
  if (!solution) return base::Fail(solution.error());
  if (auto checked = CheckSolution(*solution); !checked) return base::Fail(checked.error());
  entry.solutionBase58 = std::move(*solution);
  // The epoch must be at least 1, while found_at_ms and attempts may be 0.
  for (auto [key, target, lowest] :
       {std::tuple{"epoch", &entry.epoch, int64_t{1}}, std::tuple{"found_at_ms", &entry.foundAtMs, int64_t{0}},
        std::tuple{"attempts", &entry.attempts, int64_t{0}}}) {
    auto value = ReadCount(document, key, lowest);
    if (!value) return base::Fail(value.error());
    *target = *value;
  }
  auto worker = ReadCount(document, "worker_id", 0);
  if (!worker) return base::Fail(worker.error());
  // The value was read as int64_t, so it is range-checked before being narrowed to int.
  if (*worker > std::numeric_limits<int>::max()) return base::Fail("worker_id is out of range");
  entry.workerId = static_cast<int>(*worker);
  return entry;
}

}  // namespace

std::string_view TierName(Tier tier) {
  return tier == Tier::NetworkSolution ? "network_solution" : "pool_share";
}

bool IsSolutionHash(std::string_view text) {
  return text.size() == kHashDigits && std::all_of(text.begin(), text.end(), [](char c) {
           // Upper-case hex digits are rejected.
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string EncodeEntry(const Entry& entry) {
  const nlohmann::ordered_json document = {
      {"version", kFormatVersion},    {"hash", entry.hash},
      {"epoch", entry.epoch},         {"tier", TierName(entry.tier)},
      {"found_at_ms", entry.foundAtMs}, {"attempts", entry.attempts},
      {"worker_id", entry.workerId},  {"solution", entry.solutionBase58}};
  // dump() without indentation produces one line, and ordered_json keeps the insertion order
  // above.
  return document.dump() + "\n";
}

base::Result<Entry> DecodeEntry(std::string_view text) {
  // Malformed text yields a discarded value instead of an exception.
  const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return base::Fail("not a JSON object");
  // Passing kFormatVersion as the lowest value makes version 0 fail as "must be at least 1". A
  // higher version reaches the explicit message below.
  auto version = ReadCount(document, "version", kFormatVersion);
  if (!version) return base::Fail(version.error());
  if (*version != kFormatVersion) {
    return base::Fail(fmt::format("version {} is not one this miner reads", *version));
  }
  return ReadEntry(document);
}

}  // namespace korvane::outbox
