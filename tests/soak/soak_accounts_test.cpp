/*
 * Tests how AccountSolutions books a reported solution and how ReadLedger reads a ledger. Helper
 * functions build miner and pool records that all name one hash, kHash, and a table of FateCase
 * rows feeds a single pool-share solution, with optional outbox entry and kill times, through
 * AccountSolutions. Each row names the counter that must read 1 through a member pointer, and says
 * whether a failure naming the hash must appear. Separate tests cover local shares, a credit for a
 * solution the solver never reported, and a ledger whose hash and tier are worked out from a seed
 * in a test vector.
 */
#include "soak/soak_accounts.hpp"

#include <gtest/gtest.h>

#include "crypto/blake3.hpp"
#include "support/temp_dir.hpp"
#include "support/vectors.hpp"

namespace korvane::soak {
namespace {

using nlohmann::json;

// A well-formed hash of 64 lower-case hex digits, shared by the records and the reported solution
// so that they all speak of the same solution.
const std::string kHash(64, 'a');
// The moment the solver reported the solution; each kill time in a case is an offset from this.
constexpr int64_t kReportedAt = 1'700'000'000'000;

// Sets the fields these tests give every miner record, overwriting any of them that `fields`
// already holds, and always records a pool_share at epoch 7.
json MinerRecord(const std::string& message, json fields = json::object()) {
  fields["time"] = "2024-01-01T00:00:00Z";
  fields["level"] = "info";
  fields["msg"] = message;
  fields["solution_hash"] = kHash;
  fields["tier"] = "pool_share";
  fields["epoch"] = 7;
  return fields;
}

json Answered(bool accepted) {
  return MinerRecord("Solution answered by pool", {{"attempts", 2}, {"accepted", accepted}});
}
// current_epoch 8 is newer than the record's epoch 7.
json DroppedStale() {
  return MinerRecord("Solution dropped", {{"reason", "stale"}, {"current_epoch", 8}});
}
// A record that the miner has sent the solution, which is why a later SIGKILL no longer excuses a
// missing fate.
json FirstFailure() {
  return MinerRecord("⚠️ Solution submission failed - it will be sent again");
}
json Judged(const std::string& verdict) {
  return {{"time", "2024-01-01T00:00:00Z"}, {"level", "info"}, {"msg", "Solution judged"},
          {"verdict", verdict}, {"solution_hash", kHash}};
}

// One row of the fate table: `fate` points at the SolutionAccounts counter that must read 1, and
// `fails` says whether a failure naming kHash is expected.
struct FateCase {
  std::string name;
  std::vector<json> miner = {};
  std::vector<json> pool = {};
  std::vector<int64_t> kills_after_ms = {};  // from the moment the solver reported it
  bool pending = false;
  bool after_stop = false;
  int64_t SolutionAccounts::*fate = nullptr;
  bool fails = false;
};

class SolutionFateTest : public ::testing::TestWithParam<FateCase> {};

TEST_P(SolutionFateTest, BooksThePoolTierSolutionUnderOneFate) {
  const FateCase& c = GetParam();
  std::vector<int64_t> kills;
  // Makes the offsets absolute: for example kKeepWindowMs - 500 becomes a kill 4500 ms after
  // kReportedAt.
  for (int64_t after : c.kills_after_ms) kills.push_back(kReportedAt + after);
  const ReportedSolution solution{.hash = kHash,
                                  .tier = "pool_share",
                                  .at_unix_ms = kReportedAt,
                                  .after_stop = c.after_stop};
  const std::set<std::string> pending =
      c.pending ? std::set<std::string>{kHash} : std::set<std::string>{};

  const SolutionAccounts accounts = AccountSolutions({solution}, c.miner, c.pool, pending, kills);

  EXPECT_EQ(accounts.pool_tier, 1);
  EXPECT_EQ(accounts.*c.fate, 1);
  // The fate counters must add up to exactly 1, so a solution booked under two fates fails even
  // when the expected one reads 1.
  EXPECT_EQ(accounts.credited + accounts.refused + accounts.dropped_stale +
                accounts.pending_at_end + accounts.passed_to_stopped_run +
                accounts.unrecorded_at_kill + accounts.lost,
            1);
  if (c.fails) {
    ASSERT_FALSE(accounts.failures.empty());
    EXPECT_NE(accounts.failures[0].find(kHash), std::string::npos) << accounts.failures[0];
  } else {
    // gtest evaluates the streamed message only when the expectation fails, that is, only when
    // failures has an entry to read.
    EXPECT_TRUE(accounts.failures.empty()) << accounts.failures[0];
  }
}

// The kill cases test the window: a kill 4500 ms after the report is inside kKeepWindowMs, while
// one 5500 ms after or 1500 ms before (beyond the 1000 ms clock slack) leaves the solution lost.
INSTANTIATE_TEST_SUITE_P(
    Fates, SolutionFateTest,
    ::testing::Values(
        FateCase{.name = "credited_once",
                 .miner = {FirstFailure(), Answered(true)},
                 .pool = {Judged("share_credited")},
                 .fate = &SolutionAccounts::credited},
        // The answer to the crediting submission was lost; the next one is a
        // duplicate and refused.
        FateCase{.name = "credited_then_refused_as_duplicate",
                 .miner = {FirstFailure(), Answered(false)},
                 .pool = {Judged("share_credited"), Judged("duplicate")},
                 .fate = &SolutionAccounts::credited},
        FateCase{.name = "credited_twice",
                 .miner = {Answered(true)},
                 .pool = {Judged("share_credited"), Judged("share_credited")},
                 .fate = &SolutionAccounts::credited,
                 .fails = true},
        FateCase{.name = "answered_twice",
                 .miner = {Answered(true), Answered(false)},
                 .pool = {Judged("share_credited"), Judged("duplicate")},
                 .fate = &SolutionAccounts::credited,
                 .fails = true},
        FateCase{.name = "taken_as_accepted_but_never_credited",
                 .miner = {Answered(true)},
                 .fate = &SolutionAccounts::lost,
                 .fails = true},
        FateCase{.name = "dropped_stale",
                 .miner = {FirstFailure(), DroppedStale()},
                 .fate = &SolutionAccounts::dropped_stale},
        FateCase{.name = "refused", .miner = {Answered(false)}, .fate = &SolutionAccounts::refused},
        FateCase{.name = "pending_at_end",
                 .miner = {FirstFailure()},
                 .pending = true,
                 .fate = &SolutionAccounts::pending_at_end},
        FateCase{.name = "passed_to_a_stopped_run",
                 .after_stop = true,
                 .fate = &SolutionAccounts::passed_to_stopped_run},
        FateCase{.name = "unrecorded_killed_inside_the_window",
                 .kills_after_ms = {kKeepWindowMs - 500},
                 .fate = &SolutionAccounts::unrecorded_at_kill},
        FateCase{.name = "unrecorded_killed_after_the_window",
                 .kills_after_ms = {kKeepWindowMs + 500},
                 .fate = &SolutionAccounts::lost,
                 .fails = true},
        FateCase{.name = "unrecorded_killed_well_before",
                 .kills_after_ms = {-kClockSlackMs - 500},
                 .fate = &SolutionAccounts::lost,
                 .fails = true},
        // Once the miner has sent it, the solution is on disk: a SIGKILL is
        // no excuse.
        FateCase{.name = "sent_then_killed",
                 .miner = {FirstFailure()},
                 .kills_after_ms = {1000},
                 .fate = &SolutionAccounts::lost,
                 .fails = true},
        FateCase{.name = "lost", .fate = &SolutionAccounts::lost, .fails = true}),
    [](const ::testing::TestParamInfo<FateCase>& info) { return info.param.name; });

// A local share has no records, outbox entry or kill, yet it is counted without a failure and is
// not pool tier.
TEST(AccountSolutionsTest, LocalSharesNeedNoRecord) {
  const SolutionAccounts accounts = AccountSolutions(
      {{.hash = kHash, .tier = "local_share", .at_unix_ms = kReportedAt}}, {}, {}, {}, {});
  EXPECT_EQ(accounts.local_shares, 1);
  EXPECT_EQ(accounts.pool_tier, 0);
  EXPECT_TRUE(accounts.failures.empty());
}

// With no solution in the ledger, the pool's credit for kHash must produce exactly one failure.
TEST(AccountSolutionsTest, FailsWhenThePoolCreditsASolutionTheSolverNeverReported) {
  const SolutionAccounts accounts =
      AccountSolutions({}, {Answered(true)}, {Judged("share_credited")}, {}, {});
  ASSERT_EQ(accounts.failures.size(), 1u);
  EXPECT_NE(accounts.failures[0].find(kHash), std::string::npos);
}

// The ledger gives the seed only: the soak works the product, the hash and
// the tier out itself, and they must match the independently computed ones.
TEST(ReadLedgerTest, WorksOutHashAndTierFromTheSeed) {
  // ReadLedger hashes the seed, so BLAKE3 has to be set up first.
  crypto::InitBlake3();
  const json& vector = testing::VectorSolutionOfTier("pool_share");
  // Only the seed goes into the ledger, and ReadLedger has to work out the rest of the solution.
  const std::string seed = vector["solution_hex"].get<std::string>().substr(0, 480);
  testing::TempDir dir;
  // The second line is a run without a solution, which must still count under runs but add no
  // solution.
  const auto ledger_file = dir.WriteFile(
      "ledger.jsonl",
      json{{"behaviour", "solve"}, {"solution", true}, {"seed", seed}, {"at_ms", kReportedAt},
           {"terminated", true}}.dump() + "\n" +
          json{{"behaviour", "hang"}}.dump() + "\n");

  const Ledger ledger = ReadLedger(ledger_file);

  ASSERT_EQ(ledger.solutions.size(), 1u);
  const ReportedSolution& solution = ledger.solutions[0];
  EXPECT_EQ(solution.tier, "pool_share");
  // The vector gives only the first 16 hex digits of the hash.
  EXPECT_EQ(solution.hash.substr(0, 16), vector["hash_prefix"].get<std::string>());
  EXPECT_EQ(solution.hash.size(), 64u);
  EXPECT_EQ(solution.at_unix_ms, kReportedAt);
  // The record's "terminated" flag becomes after_stop.
  EXPECT_TRUE(solution.after_stop);
  EXPECT_EQ(ledger.runs.at("hang"), 1);
}

}  // namespace
}  // namespace korvane::soak
