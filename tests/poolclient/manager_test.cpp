/*
 * Tests the pool client manager against a FakePool: the initial registration and its retries,
 * periodic check-ins posted to the same start path, the epoch, credential and check-in callbacks,
 * the segment hash, client swaps, refusals of submitted solutions that force a restart, and
 * stopping. Most tests queue a one-shot answer for the registration and a standing answer for
 * every later check-in. Because check-ins run in the background, tests wait on the pool's request
 * count or on log lines. Calls records the callbacks under its mutex so the test thread can read
 * them. FastConfig shrinks every interval so that a test runs in tens of milliseconds.
 */
#include "poolclient/manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_pool.hpp"
#include "poolclient/checkin_schedule.hpp"
#include "support/log_capture.hpp"

namespace korvane::poolclient {
namespace {

using namespace std::chrono_literals;
using base::Context;
using nlohmann::json;
using testing::ConfigFor;
using testing::Eventually;
using testing::FakePool;
using testing::kStart;
using testing::kSubmit;

// The production values scaled from seconds to milliseconds.
ManagerConfig FastConfig() {
  ManagerConfig config = DefaultManagerConfig();
  config.CheckinInterval = 10ms;
  // The startup timeout is 3 s, far more than the registration retries shown below need.
  config.StartupTimeout = 300ms * 10;
  // Registration retries pause 2 ms and double up to 30 ms.
  // FailedStartRetriesWithGrowingPausesAndStartsNoTask checks pauses of 2, 4, 8 and 16 ms.
  config.RetryConfig->InitialDelay = 2ms;
  config.RetryConfig->MaxDelay = 30ms;
  config.CheckinRetryConfig.InitialDelay = 1ms;
  config.CheckinRetryConfig.MaxDelay = 10ms;
  // A check-in gives up after 2 s. A check-in held at the pool could outlast this, which is why
  // PatientCheckins exists.
  config.CheckinTimeout = 2s;
  return config;
}

// For tests that hold a check-in at the pool: it must not time out, however
// slowly the test runs, or the client moves on while the pool still holds it.
ManagerConfig PatientCheckins() {
  ManagerConfig config = FastConfig();
  config.CheckinTimeout = 1min;
  return config;
}

ManagerConfig WithoutCheckins() {
  ManagerConfig config = FastConfig();
  // With an hour between check-ins, none happens during a test, so only the registration reaches
  // the pool.
  config.CheckinInterval = 1h;
  return config;
}

json Registration(int64_t epoch, json credentials = json::object()) {
  // credentials is taken by value, so the caller's object is unchanged. With the default argument
  // the body holds only current_epoch.
  credentials["current_epoch"] = epoch;
  return credentials;
}

const json kTrainer = {{"trainer_pk", "T1"}, {"trainer_pop", "TP1"}};

// Records the callbacks' calls, safe to read from the test thread.
struct Calls {
  // Every callback and counter takes this lock. Tests that read the vectors directly lock it
  // themselves.
  std::mutex mutex;
  std::vector<std::pair<int64_t, int64_t>> epochs;
  std::vector<std::pair<std::string, std::string>> credentials;
  // The thread that ran each epoch callback, so a test can check that it was not the caller's
  // thread.
  std::vector<std::thread::id> epoch_threads;
  std::vector<bool> checkins;

  void Attach(Manager& manager) {
    manager.SetCheckinCallback([this](bool ok) {
      std::lock_guard lock(mutex);
      checkins.push_back(ok);
    });
    manager.SetEpochChangeCallback([this](int64_t old_epoch, int64_t new_epoch) {
      std::lock_guard lock(mutex);
      epochs.emplace_back(old_epoch, new_epoch);
      epoch_threads.push_back(std::this_thread::get_id());
    });
    manager.SetCredentialSyncCallback([this](const std::string& pk, const std::string& pop) {
      std::lock_guard lock(mutex);
      credentials.emplace_back(pk, pop);
    });
  }
  size_t EpochCount() {
    std::lock_guard lock(mutex);
    return epochs.size();
  }
  size_t CredentialCount() {
    std::lock_guard lock(mutex);
    return credentials.size();
  }
  size_t CheckinCount(bool ok) {
    std::lock_guard lock(mutex);
    return std::count(checkins.begin(), checkins.end(), ok);
  }
};

class ManagerTest : public ::testing::Test {
 protected:
  // Starts a manager whose first registration gets `first`, and whose
  // check-ins get `checkin` (a standing answer) once started.
  std::unique_ptr<Manager> Started(const json& first, const json& checkin, ManagerConfig config = FastConfig()) {
    // The first request to kStart, which is the registration, takes the one-shot answer. Every
    // later check-in gets the standing answer.
    pool_.AnswerOnce(kStart, 200, first.dump());
    pool_.Answer(kStart, 200, checkin.dump());
    auto manager = NewManager(NewClient(ConfigFor(pool_)), config);
    calls_.Attach(*manager);
    auto started = manager->Start(Context::Background());
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(started) << started.error().Text();
    return manager;
  }

  // Waits until the pool has answered `more` check-ins after the current count.
  void WaitForCheckins(size_t more) {
    // The target is counted from now: with 3 requests already answered and more = 2, this waits
    // for 5.
    const size_t target = pool_.Count(kStart) + more;
    ASSERT_TRUE(Eventually([&] { return pool_.Count(kStart) >= target; }));
  }

  // Registrations and check-ins the manager's client has sent to pool_.
  size_t RegistrationsSent() const { return testing::RequestsSent(log_, pool_, "POST", kStart); }

  // Declared first, so it is constructed before the pool and destroyed after it.
  korvane::testing::LogCapture log_;
  FakePool pool_;
  Calls calls_;
};

TEST_F(ManagerTest, GettersFallBackFromSignerToTrainerCredentials) {
  struct Case {
    const char* name;
    json answer;
    std::pair<std::string, std::string> signer;
    std::string computor;
  };
  // The signer pair is reported only when both signer_pk and signer_pop are present; otherwise the
  // trainer pair is reported. The computor key falls back to the trainer key, and every value is
  // empty when nothing is assigned.
  const Case cases[] = {
      {"trainer only", Registration(300, kTrainer), {"T1", "TP1"}, "T1"},
      {"signer pair wins", Registration(300, {{"trainer_pk", "T1"}, {"trainer_pop", "TP1"}, {"signer_pk", "S1"},
                                              {"signer_pop", "SP1"}, {"computor_pk", "C1"}}),
       {"S1", "SP1"}, "C1"},
      {"signer key without proof", Registration(300, {{"trainer_pk", "T1"}, {"trainer_pop", "TP1"}, {"signer_pk", "S1"}}),
       {"T1", "TP1"}, "T1"},
      {"nothing yet", Registration(300), {"", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own pool and manager, so answers and records do not carry over between
    // cases.
    FakePool pool;
    pool.Answer(kStart, 200, c.answer.dump());
    auto manager = NewManager(NewClient(ConfigFor(pool)), WithoutCheckins());
    // The epoch stays 0 until Start registers.
    EXPECT_EQ(manager->GetCurrentEpoch(), 0);
    ASSERT_TRUE(manager->Start(Context::Background()));
    EXPECT_EQ(manager->GetCurrentEpoch(), 300);
    EXPECT_EQ(manager->GetSignerCredentials(), c.signer);
    EXPECT_EQ(manager->GetComputorPK(), c.computor);
    EXPECT_EQ(manager->GetTrainerCredentials().first, c.answer.value("trainer_pk", ""));
    manager->Stop();
  }
  // The fixture's log_ holds the lines of every case's manager.
  EXPECT_TRUE(log_.Contains("✅ Initial worker registration completed successfully"));
}

TEST_F(ManagerTest, UnchangedCheckinFiresNoCallback) {
  const json answer = Registration(300, kTrainer);
  auto manager = Started(answer, answer);
  // Both check-ins repeat the registration's epoch and credentials, so nothing changes.
  WaitForCheckins(2);
  manager->Stop();
  EXPECT_EQ(calls_.EpochCount(), 0u);
  EXPECT_EQ(calls_.CredentialCount(), 0u);
  EXPECT_TRUE(log_.Contains("🔒 No credential change detected - not triggering callback"));
  EXPECT_TRUE(log_.Contains("Stopping pool client manager..."));
  EXPECT_TRUE(log_.Contains("Pool client manager stopped"));
  EXPECT_TRUE(log_.Contains("Pool client manager started with 10ms check-in interval"));
}

TEST_F(ManagerTest, EpochChangeIsReportedOnce) {
  auto manager = Started(Registration(300, kTrainer), Registration(301, kTrainer));
  // Every check-in answers 301, but only the first differs from the stored epoch, so exactly one
  // callback, 300 → 301, is expected.
  WaitForCheckins(3);
  manager->Stop();
  std::lock_guard lock(calls_.mutex);
  EXPECT_EQ(calls_.epochs, (std::vector<std::pair<int64_t, int64_t>>{{300, 301}}));
  EXPECT_EQ(manager->GetCurrentEpoch(), 301);
  EXPECT_TRUE(log_.Contains("🔄 Epoch changed: 300 → 301"));
}

TEST_F(ManagerTest, EpochFromNothingIsNoChange) {
  auto manager = NewManager(NewClient(ConfigFor(pool_)), FastConfig());
  calls_.Attach(*manager);
  // The registration reports epoch 0, meaning none yet. Moving to 5 updates the epoch without
  // calling the callback.
  pool_.AnswerOnce(kStart, 200, Registration(0, kTrainer).dump());
  pool_.Answer(kStart, 200, Registration(5, kTrainer).dump());
  ASSERT_TRUE(manager->Start(Context::Background()));
  WaitForCheckins(2);
  manager->Stop();
  EXPECT_EQ(manager->GetCurrentEpoch(), 5);
  EXPECT_EQ(calls_.EpochCount(), 0u);
}

TEST_F(ManagerTest, CredentialChangesReachTheCallback) {
  struct Case {
    const char* name;
    json first;
    json checkin;
    std::vector<std::pair<std::string, std::string>> calls;
  };
  // A new proof under the same key counts as a change. Credentials that vanish from the answer
  // call nothing.
  const Case cases[] = {
      {"trainer to signer", Registration(300, kTrainer),
       Registration(300, {{"trainer_pk", "T1"}, {"trainer_pop", "TP1"}, {"signer_pk", "S2"}, {"signer_pop", "SP2"}}),
       {{"S2", "SP2"}}},
      {"same key, new proof", Registration(300, kTrainer), Registration(300, {{"trainer_pk", "T1"}, {"trainer_pop", "TP9"}}),
       {{"T1", "TP9"}}},
      {"first assignment", Registration(300), Registration(300, kTrainer), {{"T1", "TP1"}}},
      {"credentials withdrawn", Registration(300, kTrainer), Registration(300), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePool pool;
    pool.AnswerOnce(kStart, 200, c.first.dump());
    pool.Answer(kStart, 200, c.checkin.dump());
    Calls calls;
    auto manager = NewManager(NewClient(ConfigFor(pool)), FastConfig());
    calls.Attach(*manager);
    ASSERT_TRUE(manager->Start(Context::Background()));
    // Four requests: the registration and at least three check-ins, each answering c.checkin.
    ASSERT_TRUE(Eventually([&] { return pool.Count(kStart) >= 4; }));
    manager->Stop();
    std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.credentials, c.calls);
  }
}

TEST_F(ManagerTest, MissingCredentialCallbackIsOnlyWarned) {
  pool_.AnswerOnce(kStart, 200, Registration(300, kTrainer).dump());
  // The trainer pair changes with no callback attached, so the manager only logs a warning.
  pool_.Answer(kStart, 200, Registration(300, {{"trainer_pk", "T2"}, {"trainer_pop", "TP2"}}).dump());
  auto manager = NewManager(NewClient(ConfigFor(pool_)), FastConfig());
  ASSERT_TRUE(manager->Start(Context::Background()));
  EXPECT_TRUE(Eventually([&] { return log_.Contains("🚨 Credential change detected but no callback set!"); }));
  manager->Stop();
}

TEST_F(ManagerTest, SegmentHashIsStoredClearedAndLoggedFromEpoch282) {
  // With check-ins off, only the registration's H1 is applied.
  auto manager = Started(Registration(300, {{"segment_vr_hash", "H1"}}), Registration(300, {{"segment_vr_hash", "H2"}}),
                         WithoutCheckins());
  EXPECT_EQ(manager->GetSegmentVRHash(), "H1");
  EXPECT_TRUE(log_.Contains("🔧 Initial segment_vr_hash set for epoch 300: H1"));
  manager->Stop();

  FakePool pool;
  pool.AnswerOnce(kStart, 200, Registration(300, {{"segment_vr_hash", "H1"}}).dump());
  pool.AnswerOnce(kStart, 200, Registration(300, {{"segment_vr_hash", "H2"}}).dump());
  // Registration H1, then one check-in with H2, which logs the update. Later check-ins carry no
  // segment_vr_hash, and the stored hash ends up empty.
  pool.Answer(kStart, 200, Registration(300).dump());
  auto changing = NewManager(NewClient(ConfigFor(pool)), FastConfig());
  ASSERT_TRUE(changing->Start(Context::Background()));
  ASSERT_TRUE(Eventually([&] { return pool.Count(kStart) >= 4; }));
  changing->Stop();
  EXPECT_TRUE(log_.Contains("🔄 Segment VR hash updated for epoch 300: H1 -> H2"));
  EXPECT_EQ(changing->GetSegmentVRHash(), "");

  korvane::testing::LogCapture early_log;
  FakePool early;
  // Epoch 281 is below 282: the hash is stored, but the initial-hash line is not logged.
  early.Answer(kStart, 200, Registration(281, {{"segment_vr_hash", "H0"}}).dump());
  auto before = NewManager(NewClient(ConfigFor(early)), WithoutCheckins());
  ASSERT_TRUE(before->Start(Context::Background()));
  EXPECT_EQ(before->GetSegmentVRHash(), "H0");
  EXPECT_FALSE(early_log.Contains("🔧 Initial segment_vr_hash set for epoch 281: H0"));
}

TEST_F(ManagerTest, FailedStartRetriesWithGrowingPausesAndStartsNoTask) {
  // Every attempt gets 503, and the error and message fields of the body make up the returned
  // error's text.
  pool_.Answer(kStart, 503, R"({"error":"busy","message":"try later"})");
  auto manager = NewManager(NewClient(ConfigFor(pool_)), FastConfig());
  auto started = manager->Start(Context::Background());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), "pool API error 503: busy: try later");
  const auto attempts = pool_.Requests(kStart);
  ASSERT_EQ(attempts.size(), 5u);
  const base::Duration pauses[] = {2ms, 4ms, 8ms, 16ms};
  // The gaps between the pool's arrival times must be at least the doubling pauses 2, 4, 8 and 16
  // ms.
  for (size_t i = 0; i < 4; ++i) EXPECT_GE(attempts[i + 1].at - attempts[i].at, pauses[i]) << i;
  ASSERT_EQ(log_.WithMessage("Attempting worker registration (timeout: 30s)").size(), 5u);
  bool failure_logged = false;
  for (const auto& message : log_.Messages()) {
    failure_logged |= message.starts_with("Initial registration failed after 5 attempts over ") &&
                      message.ends_with(": pool API error 503: busy: try later");
  }
  EXPECT_TRUE(failure_logged);

  // No check-in task was started, so Stop returns at once, and after three check-in intervals the
  // pool still counts 5.
  const auto stop_started = base::Clock::now();
  manager->Stop();
  EXPECT_LT(base::Clock::now() - stop_started, 1s);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(pool_.Count(kStart), 5u);
  EXPECT_EQ(manager->GetCurrentEpoch(), 0);
}

TEST_F(ManagerTest, StartSucceedsAfterFailedAttempts) {
  pool_.AnswerOnce(kStart, 500, "oops");
  // A 500 and a 200 whose body carries an error both count as failed attempts, so the third
  // attempt, with the standing answer, succeeds: "after 3 attempts".
  pool_.AnswerOnce(kStart, 200, R"({"error":"full","message":"no slot"})");
  pool_.Answer(kStart, 200, Registration(300, kTrainer).dump());
  auto manager = NewManager(NewClient(ConfigFor(pool_)), WithoutCheckins());
  ASSERT_TRUE(manager->Start(Context::Background()));
  EXPECT_EQ(manager->GetCurrentEpoch(), 300);
  bool logged = false;
  for (const auto& message : log_.Messages()) {
    logged |= message.starts_with("✅ Initial worker registration completed successfully after 3 attempts (");
  }
  EXPECT_TRUE(logged);
}

TEST_F(ManagerTest, FailedCheckinKeepsTheStatus) {
  auto manager = Started(Registration(300, kTrainer), json::object());
  // From here on, check-ins fail. The epoch and the pair from the registration must survive the
  // failures.
  pool_.Answer(kStart, 500, "down");
  ASSERT_TRUE(Eventually([&] { return !log_.WithMessage("Worker check-in failed after 3 attempts: HTTP 500: down").empty(); }));
  manager->Stop();
  EXPECT_EQ(manager->GetCurrentEpoch(), 300);
  EXPECT_EQ(manager->GetSignerCredentials(), std::make_pair(std::string("T1"), std::string("TP1")));
}

TEST_F(ManagerTest, EveryCheckinThatEndsReachesTheCheckinCallback) {
  // The initial registration is no check-in.
  auto quiet = Started(Registration(300, kTrainer), Registration(300, kTrainer), WithoutCheckins());
  quiet->Stop();
  EXPECT_EQ(calls_.CheckinCount(true) + calls_.CheckinCount(false), 0u);

  // The held check-in must not time out before Stop.
  auto manager =
      Started(Registration(300, kTrainer), Registration(300, kTrainer), PatientCheckins());
  // Two successful check-ins first, then the 500 answer makes at least one fail.
  ASSERT_TRUE(Eventually([&] { return calls_.CheckinCount(true) >= 2; }));
  pool_.Answer(kStart, 500, "down");
  ASSERT_TRUE(Eventually([&] { return calls_.CheckinCount(false) >= 1; }));
  // A check-in that Stop cuts short has not failed.
  pool_.Hold(true);
  // The pool records a request before holding it, so this returns as soon as a check-in waits at
  // the pool.
  WaitForCheckins(1);
  const size_t failed = calls_.CheckinCount(false);
  manager->Stop();
  // Stop cuts the held check-in short, and the count of failed check-ins must not grow.
  EXPECT_EQ(calls_.CheckinCount(false), failed);
}

TEST_F(ManagerTest, CheckinsNeverOverlap) {
  // A check-in that timed out would still be held by the pool beside the
  // next one.
  auto manager =
      Started(Registration(300, kTrainer), Registration(300, kTrainer), PatientCheckins());
  pool_.Hold(true);
  WaitForCheckins(1);
  std::this_thread::sleep_for(50ms);  // five intervals pass while the check-in hangs
  pool_.Hold(false);
  // With a one-minute timeout no check-in was abandoned, so the pool never held two at once.
  WaitForCheckins(3);
  manager->Stop();
  EXPECT_EQ(pool_.MaxInFlight(), 1);
}

TEST(CheckinScheduleTest, MissedTicksCollapseIntoOne) {
  const base::Clock::time_point zero{};
  struct Case {
    base::Duration ended;  // when the check-in due at 10 ended
    base::Duration next;
  };
  // The check-in was due at 10 with a 10 ms interval. Ending by 20 puts the next one at 20. Ending
  // later picks the latest tick not after the end, which is already past and so runs at once: 25
  // gives 20, 47 gives 40.
  const Case cases[] = {
      {12ms, 20ms},  // in time: one interval later
      {20ms, 20ms},
      {25ms, 20ms},  // one tick missed: due at once
      {47ms, 40ms},  // three missed: one at once, then back in phase
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextCheckin(zero + 10ms, 10ms, zero + c.ended), zero + c.next) << c.ended.count();
  }
}

TEST_F(ManagerTest, ClientSwapDuringACheckinTakesEffectForLaterCalls) {
  // The held check-in must not time out before the swap, however slowly
  // this test runs: only then is every later call the new client's.
  auto manager =
      Started(Registration(300, kTrainer), Registration(300, kTrainer), PatientCheckins());
  FakePool next_pool;
  next_pool.Answer(kStart, 200, Registration(300, kTrainer).dump());
  next_pool.Answer(kSubmit, 200, "{}");

  // A check-in is held at the old pool before the swap, so the swap happens during it.
  pool_.Hold(true);
  WaitForCheckins(1);
  Config next = ConfigFor(next_pool);
  ASSERT_TRUE(manager->UpdateClient(next));
  // The submission goes to next_pool while the old check-in is still held.
  auto submitted = manager->SubmitSolution(Context::Background(), {"3abc"});
  EXPECT_TRUE(submitted.result.Success);
  // Taken before the release: the held check-in is already counted, so this count must not grow.
  const size_t old_count = pool_.Count(kStart);
  pool_.Hold(false);
  // Two check-ins at the new pool show that the check-in loop went on with the new client.
  ASSERT_TRUE(Eventually([&] { return next_pool.Count(kStart) >= 2; }));
  manager->Stop();
  // The held check-in finished on the old client; nothing later went there.
  EXPECT_EQ(pool_.Count(kStart), old_count);
  EXPECT_EQ(pool_.Count(kSubmit), 0u);
  EXPECT_EQ(next_pool.Count(kSubmit), 1u);
  EXPECT_TRUE(log_.Contains("🔄 Pool client updated with new URL: " + next.BaseURL));
}

TEST_F(ManagerTest, UpdateClientWithoutConfigKeepsTheOldClient) {
  pool_.Answer(kSubmit, 200, "{}");
  auto manager = NewManager(NewClient(ConfigFor(pool_)), std::nullopt);
  auto updated = manager->UpdateClient(std::nullopt);
  ASSERT_FALSE(updated);
  // The rejected update leaves the original client in place, so the submission still reaches
  // pool_.
  EXPECT_EQ(updated.error().Text(), "config cannot be nil");
  manager->SubmitSolution(Context::Background(), {"3abc"});
  EXPECT_EQ(pool_.Count(kSubmit), 1u);
}

TEST_F(ManagerTest, RefusalsThatNeedARestartReportAnEpochChangeFromAnotherThread) {
  struct Case {
    const char* name;
    json refusal;
    int64_t current_epoch;  // 0: the manager never registered
    std::pair<int64_t, int64_t> reported;
    std::string reason;
  };
  // The reported epochs are the two a mismatch message names. Otherwise, or when the message names
  // 0, the current epoch minus and plus one is reported, and 1 → 2 when there is no epoch yet.
  const Case cases[] = {
      {"epoch mismatch", {{"error", "invalid_solution"}, {"message", "Solution epoch 300 does not match current epoch 301"}},
       0, {300, 301}, "epoch mismatch"},
      {"not trainer", {{"error", "not_trainer"}, {"message", "moved"}}, 300, {299, 301},
       "not_trainer error - node assignment changed"},
      {"not trainer before any epoch", {{"error", "not_trainer"}}, 0, {1, 2},
       "not_trainer error - node assignment changed"},
      {"mismatch naming epoch 0", {{"error", "invalid_solution"}, {"message", "Solution epoch 0 does not match current epoch 0"}},
       300, {299, 301}, "epoch mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvane::testing::LogCapture log;
    FakePool pool;
    pool.Answer(kStart, 200, Registration(c.current_epoch, kTrainer).dump());
    pool.Answer(kSubmit, 200, c.refusal.dump());
    Calls calls;
    auto manager = NewManager(NewClient(ConfigFor(pool)), WithoutCheckins());
    calls.Attach(*manager);
    // Cases with epoch 0 never start, so no registration sets an epoch.
    if (c.current_epoch != 0) {
      ASSERT_TRUE(manager->Start(Context::Background()));
    }
    auto outcome = manager->SubmitSolution(Context::Background(), {"3abc"});
    EXPECT_TRUE(outcome.result.RequiresRestart);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->Text().starts_with("solution submission rejected"));
    // The callback runs on another thread, so the test must wait for it.
    ASSERT_TRUE(Eventually([&] { return calls.EpochCount() == 1; }));
    manager->Stop();
    std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.epochs[0], c.reported);
    EXPECT_NE(calls.epoch_threads[0], std::this_thread::get_id());
    EXPECT_TRUE(log.Contains("🔄 " + c.reason + " detected - triggering immediate restart"));
    EXPECT_TRUE(log.Contains("🔄 Epoch change callback is set - triggering restart for " + c.reason));
    EXPECT_TRUE(log.Contains(fmt::format("🔄 Forcing restart due to {}: {} → {}", c.reason, c.reported.first,
                                         c.reported.second)));
  }
}

TEST_F(ManagerTest, RestartWithoutCallbackIsLoggedAndTheOutcomeKept) {
  // Without a callback the refusal is only logged. The outcome still carries the recovery flag and
  // the pool's message.
  pool_.Answer(kSubmit, 200, R"({"error":"not_trainer","message":"moved"})");
  auto manager = NewManager(NewClient(ConfigFor(pool_)), std::nullopt);
  auto outcome = manager->SubmitSolution(Context::Background(), {"3abc"});
  EXPECT_TRUE(outcome.result.RequiresRecovery);
  EXPECT_EQ(outcome.error->Text(), "solution submission rejected: moved");
  EXPECT_TRUE(log_.Contains("🚨 Epoch change callback is NIL - cannot trigger restart for not_trainer error - node assignment changed!"));
}

TEST_F(ManagerTest, TwoQuickRefusalsCallTheCallbackTwice) {
  // Each of the two refusals triggers the callback, so neither is dropped as a repeat.
  pool_.Answer(kSubmit, 200, R"({"error":"not_trainer"})");
  auto manager = NewManager(NewClient(ConfigFor(pool_)), std::nullopt);
  calls_.Attach(*manager);
  manager->SubmitSolution(Context::Background(), {"3abc"});
  manager->SubmitSolution(Context::Background(), {"3abc"});
  ASSERT_TRUE(Eventually([&] { return calls_.EpochCount() == 2; }));
}

TEST_F(ManagerTest, StopEndsTheCheckinsAndMayRepeat) {
  // Stop on a manager that never started logs nothing.
  auto never_started = NewManager(NewClient(ConfigFor(pool_)), std::nullopt);
  never_started->Stop();
  EXPECT_FALSE(log_.Contains("Stopping pool client manager..."));

  auto manager = Started(Registration(300, kTrainer), Registration(300, kTrainer));
  WaitForCheckins(1);
  manager->Stop();
  // The pool may still count a check-in that Stop cut short, so what the
  // client sent is compared: five intervals later it has sent nothing more.
  const size_t sent = RegistrationsSent();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(RegistrationsSent(), sent);
  // A second Stop is allowed and must not block.
  manager->Stop();
  EXPECT_TRUE(log_.Contains("Check-in routine stopping"));
}

TEST_F(ManagerTest, EndOfTheStartContextEndsTheCheckins) {
  pool_.Answer(kStart, 200, Registration(300, kTrainer).dump());
  auto manager = NewManager(NewClient(ConfigFor(pool_)), FastConfig());
  // Cancelling the context given to Start ends the check-ins without calling Stop.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ASSERT_TRUE(manager->Start(ctx));
  WaitForCheckins(1);
  cancel();
  ASSERT_TRUE(Eventually([&] { return log_.Contains("Check-in routine stopping"); }));
  const size_t sent = RegistrationsSent();
  // Five intervals after cancelling, the client has sent nothing more.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(RegistrationsSent(), sent);
}

}  // namespace
}  // namespace korvane::poolclient
