// A solution found is the pool's to judge, whatever happens on the way: a
// failed submission is sent again until the pool answers, a solution
// outlives a miner killed while sending it, what an earlier run left in the
// outbox folder is sent, dropped or moved aside as it deserves, and a folder
// that cannot be written costs only durability.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/end_to_end_test.hpp"
#include "support/vectors.hpp"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;
using testing::VectorSolutionOfTier;

constexpr const char* kSubmitPath = "/api/mining/submit";
constexpr const char* kAnswered = "Solution answered by pool";
constexpr const char* kFirstFailure = "⚠️ Solution submission failed - it will be sent again";
constexpr const char* kCannotWrite =
    "⚠️ Outbox folder cannot be written - solutions are kept in memory only";
constexpr int64_t kPoolEpoch = 300;

// Retries within tens of milliseconds instead of seconds.
nlohmann::json RetryTimings() {
  nlohmann::json timings = ShortTimings();
  timings["submission_retry_initial"] = 20;
  timings["submission_retry_max"] = 80;
  return timings;
}

// The names in `folder`, sorted; none when it is missing.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& file : fs::directory_iterator(folder, missing)) {
    names.push_back(file.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::perms Mode(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

RecordMatch FaultInjected(const std::string& fault) {
  return {.description = "a " + fault + " fault on a submission",
          .accepts = [fault](const Record& record) {
            return record["msg"] == "Fault injected" && record["fault"] == fault &&
                   record["path"] == kSubmitPath;
          }};
}

// An entry file as an earlier run leaves it; the solution is 1264 zero bytes
// (each Base58 "1" is one).
std::string EntryText(const std::string& hash, int64_t epoch) {
  return nlohmann::json{{"version", 1},
                        {"hash", hash},
                        {"epoch", epoch},
                        {"tier", "pool_share"},
                        {"found_at_ms", 1700000000000},
                        {"attempts", 0},
                        {"worker_id", 1},
                        {"solution", std::string(1264, '1')}}
      .dump();
}

// Hashes that no solution of these tests has.
const std::string kHashA = std::string(32, 'a') + std::string(32, '0');
const std::string kHashB = std::string(32, 'b') + std::string(32, '0');

class OutboxTest : public EndToEndTest {
 protected:
  fs::path OutboxDir() const { return MinerDir() / "outbox"; }

  // The pool hands out the epoch and credentials of the vector pool share,
  // so the replayed share is credited.
  void StartPoolForShare(const nlohmann::json& timings) {
    const std::string solution_hex = VectorSolutionOfTier("pool_share")["solution_hex"];
    StartPool(KORVANE_REPLAY_SOLVER_PROGRAM,
              {"--credentials-from-seed", solution_hex.substr(0, 2 * 240)}, timings);
  }

  // Queues `count` faults named `fault` for the next submissions.
  void FailSubmissions(const std::string& fault, int count, int delay_ms = 0) {
    pool_->Control("fault", nlohmann::json{{"service", "pool"},
                                           {"fault", fault},
                                           {"count", count},
                                           {"delay_ms", delay_ms},
                                           {"path", kSubmitPath}});
  }

  // Leaves a file in the outbox folder, as a run before this one would.
  fs::path LeaveInOutbox(const std::string& name, const std::string& content) {
    return dir_.WriteFile("miner/outbox/" + name, content);
  }

  // The position of the pool's answer to the replayed share, at or after
  // `from`: accepted and named by the share's hash.
  size_t AwaitCreditedAnswer(size_t from) {
    const size_t answered = Await(miner_log_, MessageIs(kAnswered), from);
    const Record answer = miner_log_.Records()[answered];
    EXPECT_EQ(answer["level"], "info");
    EXPECT_EQ(answer["accepted"], true);
    EXPECT_EQ(answer["tier"], "pool_share");
    EXPECT_EQ(answer["epoch"], kPoolEpoch);
    const std::string prefix = VectorSolutionOfTier("pool_share")["hash_prefix"];
    EXPECT_TRUE(answer["solution_hash"].get<std::string>().starts_with(prefix)) << answer;
    return answered;
  }

  // A monitoring pass after `from`: by then a solution sent again by mistake
  // would have reached the pool.
  size_t AwaitLaterStatus(size_t from) {
    return Await(miner_log_, MessageIs("Mining status"), from + 1);
  }

  // The pool judged one solution, named `hash`, and credited it.
  void ExpectCreditedOnce(const std::string& hash) {
    EXPECT_EQ(pool_->State()["verdicts"], (nlohmann::json{{"share_credited", 1}}));
    const auto judged = pool_log_.Matching(MessageIs("Solution judged"));
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_EQ(judged[0]["verdict"], "share_credited");
    EXPECT_EQ(judged[0]["solution_hash"], hash);
    EXPECT_EQ(miner_log_.Matching(MessageIs(kAnswered)).size(), 1u);
  }

  void ExpectNothingJudged() {
    EXPECT_TRUE(pool_->State()["verdicts"].empty()) << pool_->State();
    EXPECT_TRUE(pool_log_.Matching(MessageIs("Solution judged")).empty());
    EXPECT_TRUE(miner_log_.Matching(MessageIs(kAnswered)).empty());
  }
};

// A submission the pool never judged, failed in a way that leaves its fate
// open, `count` times before the pool's own answer.
struct TransientFault {
  const char* name;
  const char* fault;
  int count;
  const char* error_mentions;  // in the warning's error
};

void PrintTo(const TransientFault& fault, std::ostream* out) { *out << fault.name; }

class OutboxTransientFaultTest : public OutboxTest,
                                 public ::testing::WithParamInterface<TransientFault> {};

TEST_P(OutboxTransientFaultTest, TheShareIsSentAgainUntilThePoolCreditsItOnce) {
  const TransientFault& fault = GetParam();
  StartPoolForShare(RetryTimings());
  FailSubmissions(fault.fault, fault.count);
  StartMiner({}, ReplayOnce("pool_share"));

  const size_t warned = Await(miner_log_, MessageIs(kFirstFailure));
  const Record warning = miner_log_.Records()[warned];
  EXPECT_EQ(warning["level"], "warning");
  EXPECT_EQ(warning["attempts"], 1);
  EXPECT_EQ(warning["tier"], "pool_share");
  EXPECT_EQ(warning["epoch"], kPoolEpoch);
  EXPECT_TRUE(warning.contains("retry_in")) << warning;
  EXPECT_NE(warning["error"].get<std::string>().find(fault.error_mentions), std::string::npos)
      << warning;

  const size_t answered = AwaitCreditedAnswer(warned);
  const Record answer = miner_log_.Records()[answered];
  EXPECT_EQ(answer["attempts"], fault.count + 1);
  EXPECT_EQ(answer["solution_hash"], warning["solution_hash"]);
  AwaitLaterStatus(answered);
  ExpectCreditedOnce(answer["solution_hash"]);
  const nlohmann::json faults = pool_->State()["faults"]["pool"];
  EXPECT_EQ(faults["served"][fault.fault], fault.count) << faults;
  EXPECT_EQ(faults["pending"], 0) << faults;
  EXPECT_EQ(miner_log_.Matching(MessageIs(kFirstFailure)).size(), 1u);
  EXPECT_TRUE(Names(OutboxDir()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OutboxTransientFaultTest,
    ::testing::Values(TransientFault{"BadGatewayPages", "server-error", 3, "502"},
                      TransientFault{"DroppedConnections", "drop", 2, "HTTP request failed"}),
    [](const ::testing::TestParamInfo<TransientFault>& info) { return info.param.name; });

TEST_F(OutboxTest, AShareOutlivesAMinerKilledWhileSubmittingIt) {
  // The pool holds the first submission for longer than the test needs.
  StartPoolForShare(ShortTimings());
  FailSubmissions("stall", 1, 20000);
  StartMiner({}, ReplayOnce("pool_share"));

  Await(pool_log_, FaultInjected("stall"));
  const std::vector<std::string> kept = Names(OutboxDir());
  ASSERT_EQ(kept.size(), 1u);
  const fs::path file = OutboxDir() / kept[0];
  SignalMiner(SIGKILL);
  EXPECT_EQ(AwaitMinerExit().signal, SIGKILL);

  EXPECT_EQ(Names(OutboxDir()), kept);
  EXPECT_EQ(Mode(OutboxDir()), fs::perms::owner_all);
  EXPECT_EQ(Mode(file), fs::perms::owner_read | fs::perms::owner_write);
  const nlohmann::json entry = nlohmann::json::parse(testing::ReadFile(file));
  const std::string hash = entry["hash"];
  EXPECT_EQ(kept[0], hash + ".json");
  EXPECT_EQ(entry["epoch"], kPoolEpoch);
  EXPECT_EQ(entry["tier"], "pool_share");

  // The replay solver's marker is there now: the new process finds nothing.
  const size_t before = miner_log_.Records().size();
  StartMiner({}, ReplayOnce("pool_share"));
  const size_t resent =
      Await(miner_log_, MessageIs("Sending 1 solutions kept by an earlier run"), before);
  EXPECT_EQ(miner_log_.Records()[resent]["count"], 1);
  EXPECT_EQ(miner_log_.Records()[resent]["epoch"], kPoolEpoch);
  const size_t answered = AwaitCreditedAnswer(resent);
  const Record answer = miner_log_.Records()[answered];
  EXPECT_EQ(answer["solution_hash"], hash);
  // The stalled submission counts: the pool took it.
  EXPECT_EQ(answer["attempts"], 2) << "the killed process left attempts " << entry["attempts"];
  AwaitLaterStatus(answered);
  ExpectCreditedOnce(hash);
  EXPECT_EQ(miner_log_.Matching(MessageIs("💎 Pool share found (0^2.5)! Submitting to pool...")).size(),
            1u);
  EXPECT_TRUE(Names(OutboxDir()).empty());
}

// A stop that comes the moment the solver has reported a share: the stop
// first finishes putting it on disk, sends nothing, and the next process
// sends it; the pool credits it once.
TEST_F(OutboxTest, AShareReportedAsTheMinerIsStoppedIsKeptForTheNextProcess) {
  StartPoolForShare(ShortTimings());
  // The solver itself sends the stop, which the sandbox would not allow.
  AddDeploymentSetting(MinerDir(), "solver_sandbox", "off");
  auto env = ReplayOnce("pool_share");
  env["KORVANE_REPLAY_STOP_MINER"] = "1";
  StartMiner({}, env);

  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  const std::vector<std::string> kept = Names(OutboxDir());
  ASSERT_EQ(kept.size(), 1u) << miner_log_.Messages();
  const nlohmann::json entry = nlohmann::json::parse(testing::ReadFile(OutboxDir() / kept[0]));
  EXPECT_EQ(entry["attempts"], 0);
  EXPECT_EQ(entry["tier"], "pool_share");
  const size_t stopped = Await(miner_log_, MessageIs("Miner stopped"));
  EXPECT_TRUE(miner_log_.Matching(MessageStartsWith("⚠️ Stop limit reached")).empty());
  ExpectNothingJudged();

  StartMiner({}, ReplayOnce("pool_share"));
  const size_t resent =
      Await(miner_log_, MessageIs("Sending 1 solutions kept by an earlier run"), stopped);
  const size_t answered = AwaitCreditedAnswer(resent);
  EXPECT_EQ(miner_log_.Records()[answered]["attempts"], 1);
  AwaitLaterStatus(answered);
  ExpectCreditedOnce(entry["hash"]);
  EXPECT_TRUE(Names(OutboxDir()).empty());
}

TEST_F(OutboxTest, AnEntryOfAnEarlierEpochIsDroppedAtStartAndNeverSent) {
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM);
  const int64_t epoch = pool_->State()["epoch"];
  const fs::path file = LeaveInOutbox(kHashA + ".json", EntryText(kHashA, epoch - 1));
  StartMiner();

  const size_t dropped = Await(miner_log_, MessageIs("Solution dropped"));
  const Record record = miner_log_.Records()[dropped];
  EXPECT_EQ(record["level"], "info");
  EXPECT_EQ(record["reason"], "stale");
  EXPECT_EQ(record["solution_hash"], kHashA);
  EXPECT_EQ(record["epoch"], epoch - 1);
  EXPECT_EQ(record["current_epoch"], epoch);
  EXPECT_FALSE(fs::exists(file));

  AwaitLaterStatus(dropped);
  ExpectNothingJudged();
}

// A file in the outbox folder that the miner must not trust.
struct UnreadableEntry {
  const char* name;
  std::string file_name;
  std::string content;
  const char* error_mentions;
};

void PrintTo(const UnreadableEntry& entry, std::ostream* out) { *out << entry.name; }

class OutboxUnreadableEntryTest : public OutboxTest,
                                  public ::testing::WithParamInterface<UnreadableEntry> {};

TEST_P(OutboxUnreadableEntryTest, IsMovedAsideAndMiningGoesOn) {
  const UnreadableEntry& unreadable = GetParam();
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM);
  const fs::path file = LeaveInOutbox(unreadable.file_name, unreadable.content);
  StartMiner();

  const size_t warned = Await(miner_log_, MessageIs("Unreadable outbox entry moved aside"));
  const Record warning = miner_log_.Records()[warned];
  const fs::path aside = OutboxDir() / "unreadable" / unreadable.file_name;
  EXPECT_EQ(warning["level"], "warning");
  EXPECT_EQ(warning["file"], aside.string());
  EXPECT_NE(warning["error"].get<std::string>().find(unreadable.error_mentions), std::string::npos)
      << warning;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(testing::ReadFile(aside), unreadable.content);

  const Record status = miner_log_.Records()[AwaitLaterStatus(warned)];
  EXPECT_EQ(status["continuous_mining"], true);
  ExpectNothingJudged();
  EXPECT_EQ(Names(OutboxDir()), std::vector<std::string>{"unreadable"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutboxUnreadableEntryTest,
    ::testing::Values(
        UnreadableEntry{"NotJson", kHashA + ".json", "not json", "JSON"},
        // Whole and of the current epoch: trusted, it would be sent.
        UnreadableEntry{"EntryUnderAnotherName", kHashB + ".json", EntryText(kHashA, kPoolEpoch),
                        "name"}),
    [](const ::testing::TestParamInfo<UnreadableEntry>& info) { return info.param.name; });

TEST_F(OutboxTest, AnOutboxThatCannotBeWrittenStillSendsTheShare) {
  StartPoolForShare(RetryTimings());
  // A regular file where the folder belongs: no one, root included, can
  // write entries into it.
  dir_.WriteFile("miner/outbox", "not a folder");
  FailSubmissions("server-error", 1);
  StartMiner({}, ReplayOnce("pool_share"));

  const size_t warned = Await(miner_log_, MessageIs(kCannotWrite));
  const Record warning = miner_log_.Records()[warned];
  EXPECT_EQ(warning["level"], "warning");
  EXPECT_EQ(warning["folder"], OutboxDir().string());
  EXPECT_FALSE(warning["error"].get<std::string>().empty()) << warning;

  // Kept in memory, the share is sent again after a failure as well.
  const size_t answered = AwaitCreditedAnswer(warned);
  const Record answer = miner_log_.Records()[answered];
  EXPECT_EQ(answer["attempts"], 2);
  AwaitLaterStatus(answered);
  ExpectCreditedOnce(answer["solution_hash"]);
  EXPECT_EQ(miner_log_.Matching(MessageIs(kCannotWrite)).size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(OutboxDir()));
}

}  // namespace
}  // namespace korvane::e2e
