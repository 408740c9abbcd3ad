/*
 * Checks EncodeEntry and DecodeEntry on outbox entries. One test round-trips a sample entry with
 * every field changed from the SampleEntry defaults. The other builds broken texts from a good
 * encoding by setting or removing one JSON key, and expects each to be refused with an error that
 * begins with the given text. An unknown extra key is accepted.
 */
#include "outbox/entry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "entry_samples.hpp"

namespace korvane::outbox {
namespace {

using nlohmann::json;

TEST(EntryTest, RoundTripsEveryField) {
  // Epoch, tier, attempts and workerId all differ from SampleEntry's defaults, so a field the
  // decoder drops would show as a mismatch.
  Entry entry = testing::SampleEntry(5, Tier::NetworkSolution, 301);
  entry.attempts = 4;
  entry.workerId = 3;
  auto decoded = DecodeEntry(EncodeEntry(entry));
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->hash, entry.hash);
  EXPECT_EQ(decoded->epoch, 301);
  EXPECT_EQ(decoded->tier, Tier::NetworkSolution);
  EXPECT_EQ(decoded->solutionBase58, entry.solutionBase58);
  EXPECT_EQ(decoded->foundAtMs, entry.foundAtMs);
  EXPECT_EQ(decoded->attempts, 4);
  EXPECT_EQ(decoded->workerId, 3);
}

TEST(EntryTest, RefusesAnythingThatIsNotAWholeEntry) {
  // Parsed from a real encoding, so each case differs from a valid entry in exactly one key.
  const json good = json::parse(EncodeEntry(testing::SampleEntry(1)));
  auto with = [&](const char* key, json value) {
    json changed = good;
    changed[key] = std::move(value);
    return changed.dump();
  };
  auto without = [&](const char* key) {
    json changed = good;
    changed.erase(key);
    return changed.dump();
  };
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "not a JSON object"},
      {good.dump().substr(0, 40), "not a JSON object"},
      {"[]", "not a JSON object"},
      {with("version", 2), "version 2 is not one this miner reads"},
      {without("version"), "version must be a whole number"},
      {with("hash", std::string(64, 'A')), "hash must be 64 lower-case hex digits"},
      {with("hash", std::string(63, 'a')), "hash must be 64 lower-case hex digits"},
      {with("tier", "local_share"), "tier must be network_solution or pool_share"},
      {with("solution", "0OIl"), "solution is not Base58"},
      {with("solution", "3abc"), "solution must be 1264 bytes"},
      {with("epoch", 0), "epoch must be at least 1"},
      {with("epoch", "300"), "epoch must be a whole number"},
      {with("epoch", 1.5), "epoch must be a whole number"},
      {with("attempts", -1), "attempts must be at least 0"},
      {with("found_at_ms", 18446744073709551615ull), "found_at_ms is out of range"},
      {without("worker_id"), "worker_id must be a whole number"},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeEntry(c.text);
    ASSERT_FALSE(decoded) << c.text;
    // A prefix match, so the decoder may add detail after the reason.
    EXPECT_TRUE(decoded.error().Text().starts_with(c.error)) << decoded.error().Text();
  }
  // Unknown keys are ignored rather than refused.
  EXPECT_TRUE(DecodeEntry(with("added_later", "ignored")));
}

}  // namespace
}  // namespace korvane::outbox
