/*
 * Tests StandardNodeAssigner against FakeAssignmentService: the initial-assignment phase with its
 * waiting list and three-attempt limit, periodic and recovery checks, compliance rules, endpoint
 * changes, forced recovery, failure logging by category, request timeouts, and stopping. The
 * fixture's Start points a config at the fake's base URL with millisecond intervals. The tests
 * then script the fake with SetReply, SetReplies and held replies. They observe the assigner
 * through its status, the compliance error text, captured log lines and the requests the fake
 * recorded. Waits poll through WaitUntil, and kNever intervals stop the assigner from checking on
 * its own unless a test forces it.
 */
#include "nodeassigner/standard_node_assigner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "fake_assignment_service.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace korvane::nodeassigner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeAssignmentService;

// Bounds every poll and initial wait, so a broken test fails instead of hanging.
constexpr auto kLongWait = 20s;
// An hour is longer than any test runs, so no periodic or recovery check fires unless forced.
constexpr auto kNever = 1h;
const std::string kNodeA = "https://node-a.example:8443";
const std::string kNodeB = "https://node-b.example:8443";

// Truncates toward milliseconds: 150ms gives 150, and anything under 1ms gives 0.
int64_t Millis(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Polls until `done` holds; false when it still does not after kLongWait.
bool WaitUntil(const std::function<bool()>& done) {
  return korvane::testing::Eventually(done, kLongWait);
}

testing::ServiceReply Held(testing::ServiceReply reply) {
  // Ten minutes outlasts every test, so the reply in effect waits for ReleaseHeld or Shutdown.
  reply.delay = 10min;
  return reply;
}

class StandardNodeAssignerTest : public ::testing::Test {
 protected:
  // Builds and starts an assigner against the fake service.
  StandardNodeAssigner& Start(base::Duration checkInterval, base::Duration recoveryInterval,
                              base::Duration requestTimeout = 10s) {
    AssignmentConfig config;
    config.AssignmentBaseURL = service.BaseURL();
    config.CheckIntervalMS = Millis(checkInterval);
    config.RecoveryCheckIntervalMS = Millis(recoveryInterval);
    config.RequestTimeoutMS = Millis(requestTimeout);
    config.WorkerPK = "pkA";
    config.WorkerName = "rig-1";
    config.MinerName = "alice";
    // Reassigning drops the fixture's reference to any earlier assigner;
    // EachFailureIsLoggedByCategory relies on this with an explicit reset per case.
    assigner = NewStandardNodeAssigner(config);
    EXPECT_TRUE(assigner->Start(base::Context::Background()).has_value());
    return *assigner;
  }

  std::string InitialURL() {
    // Gives each wait its own deadline, so a missing assignment fails the test after kLongWait
    // instead of blocking.
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kLongWait);
    auto url = assigner->WaitForInitialAssignment(ctx);
    EXPECT_TRUE(url.has_value()) << url.error().Text();
    // An empty string compares unequal to any node URL, so a failed wait fails the EXPECT_EQ
    // instead of throwing.
    return url.value_or("");
  }

  size_t Count(const std::string& message) const { return logs.WithMessage(message).size(); }

  std::string ComplianceError() {
    auto compliant = assigner->ValidateMiningCompliance();
    // Maps success to "compliant", so one string comparison covers both outcomes.
    return compliant ? "compliant" : compliant.error().Text();
  }

  // The reason matches the failure count of the same snapshot.
  static std::string FailureReason(const AssignmentStatus& status, const std::string& category) {
    // Built from a single snapshot: reading Failures in a second call could race with a check that
    // increments it in between.
    return fmt::format("Too many consecutive failures ({}/3): {}", status.Failures, category);
  }

  testing::LogCapture logs;
  // Default reply: tests that only call Start get a successful first check for kNodeA.
  FakeAssignmentService service{testing::Assigned(kNodeA)};
  std::shared_ptr<StandardNodeAssigner> assigner;
};

TEST_F(StandardNodeAssignerTest, FirstSuccessAnswersEveryWaiter) {
  // Held, so the first check stays in flight while callers join the waiting list.
  service.SetReply(Held(testing::Assigned(kNodeA)));
  Start(kNever, kNever);

  auto first = std::async(std::launch::async, [&] { return InitialURL(); });
  auto second = std::async(std::launch::async, [&] { return InitialURL(); });
  // The impatient caller is on the list before its 1ms deadline passes, which is why the log line
  // expects 3 waiters, not 2.
  auto [impatient, cancel] = base::Context::WithTimeout(base::Context::Background(), 1ms);
  auto gaveUp = assigner->WaitForInitialAssignment(impatient);
  ASSERT_FALSE(gaveUp.has_value());
  EXPECT_EQ(gaveUp.error().Text(), "context deadline exceeded");
  ASSERT_TRUE(WaitUntil([&] {
    return Count("Initial assignment not ready yet, adding caller to waiting list (3 waiters)") == 1;
  }));
  // While the first check is pending there is no URL, and compliance is refused with "Initial
  // assignment pending".
  EXPECT_EQ(assigner->GetNodeURL(), "");
  EXPECT_EQ(ComplianceError(), "assignment not compliant: Initial assignment pending");

  // Releasing only once the request is recorded matters: a release before Handle takes its
  // generation snapshot would leave this reply held.
  ASSERT_TRUE(WaitUntil([&] { return service.RequestCount() == 1; }));
  service.ReleaseHeld();
  EXPECT_EQ(first.get(), kNodeA);
  EXPECT_EQ(second.get(), kNodeA);

  // Later callers are answered at once, without joining the list.
  EXPECT_EQ(InitialURL(), kNodeA);
  // No fourth waiter line: a call after success returns without waiting.
  EXPECT_EQ(logs.WithMessage("Initial assignment not ready yet, adding caller to waiting list "
                             "(4 waiters)")
                .size(),
            0u);
  auto messages = logs.Messages();
  // Keeps only the three milestone lines, so their order is checked without depending on other log
  // output.
  std::erase_if(messages, [](const std::string& m) {
    return m != "🆕 Initial node assignment: " + kNodeA &&
           m != "Initial assignment complete. Notifying waiters." &&
           m != "🟢 Assignment compliance restored - mining can resume";
  });
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "🆕 Initial node assignment: " + kNodeA,
                          "Initial assignment complete. Notifying waiters.",
                          "🟢 Assignment compliance restored - mining can resume"}));

  EXPECT_EQ(ComplianceError(), "compliant");
  const auto status = assigner->GetAssignmentStatus();
  EXPECT_TRUE(status.Valid);
  EXPECT_EQ(status.Reason, "Assignment valid");
  EXPECT_EQ(status.Failures, 0);
  EXPECT_TRUE(status.LastSuccessfulCheck.has_value());
  EXPECT_EQ(status.NodeURL, kNodeA);
  ASSERT_EQ(service.RequestCount(), 1u);
  // The configured WorkerPK, WorkerName and MinerName go out as pk, worker and miner, in that
  // order.
  EXPECT_EQ(service.Requests()[0].body, R"({"pk":"pkA","worker":"rig-1","miner":"alice"})");
}

TEST_F(StandardNodeAssignerTest, FailingServiceEndsTheInitialPhaseAtTheLimit) {
  constexpr auto kRecovery = 150ms;
  service.SetReply(testing::ServerError("maintenance"));
  const auto started = base::Clock::now();
  Start(kNever, kRecovery);

  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kLongWait);
  auto initial = assigner->WaitForInitialAssignment(ctx);
  ASSERT_FALSE(initial.has_value());
  // The waiter receives the last attempt's error text.
  EXPECT_EQ(initial.error().Text(), "server error: maintenance");

  // Attempt 1 at Start, then one recovery interval after each attempt ended.
  const auto requests = service.Requests();
  // At least 3 requests, because recovery checks go on after the initial phase ends and may add
  // more.
  ASSERT_GE(requests.size(), 3u);
  // Start precedes attempt 1, so attempt 2 comes at least one recovery interval after `started`.
  EXPECT_GE(requests[1].arrived - started, kRecovery);
  EXPECT_GE(requests[2].arrived - requests[1].arrived, kRecovery);

  // Attempt 1 fails, giving retry 1/3 with 2 remaining; attempt 2 gives retry 2/3 with 1
  // remaining; attempt 3 ends the phase with no retry line.
  EXPECT_EQ(Count("⏳ Initial assignment retry 1/3 - will retry in 150ms (2 attempts remaining)"),
            1u);
  EXPECT_EQ(Count("⏳ Initial assignment retry 2/3 - will retry in 150ms (1 attempts remaining)"),
            1u);
  EXPECT_EQ(logs.WithMessage("Initial assignment failed after maximum retries. Notifying waiters.")
                .at(0)["level"],
            "error");
  EXPECT_EQ(logs.WithMessage("⚠️ Assignment check failed (Server Error): server error: maintenance")
                .at(0)["level"],
            "warning");
  // Reaching the limit in the initial phase is not logged as a loss of compliance.
  EXPECT_EQ(Count("🔴 Assignment compliance lost after 3 failures - mining paused"), 0u);

  const auto status = assigner->GetAssignmentStatus();
  EXPECT_FALSE(status.Valid);
  EXPECT_EQ(status.Reason, FailureReason(status, "Server Error"));

  // The phase is over: a late caller is not left waiting.
  auto late = assigner->WaitForInitialAssignment(ctx);
  ASSERT_FALSE(late.has_value());
  EXPECT_THAT(late.error().Text(),
              StartsWith("initial node assignment failed: Too many consecutive failures ("));

  // A later success restores compliance without reopening the initial phase.
  service.SetReply(testing::Assigned(kNodeA));
  // Recovery checks continue every kRecovery after the phase, so the next one picks up the
  // success.
  ASSERT_TRUE(WaitUntil([&] { return ComplianceError() == "compliant"; }));
  EXPECT_EQ(Count("🟢 Assignment compliance restored - mining can resume"), 1u);
  EXPECT_EQ(Count("Initial assignment complete. Notifying waiters."), 0u);
  EXPECT_EQ(InitialURL(), kNodeA);
}

TEST_F(StandardNodeAssignerTest, UnreachableServiceFailsTheWaiterWithTheTransportError) {
  // Shut down before Start, so every attempt finds no listener at the old address.
  service.Shutdown();
  Start(kNever, 50ms);
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kLongWait);
  auto initial = assigner->WaitForInitialAssignment(ctx);
  ASSERT_FALSE(initial.has_value());
  // Only the prefix is checked, since the rest of the transport error text varies.
  EXPECT_THAT(initial.error().Text(), StartsWith("assignment request failed: connection failed: "));
  EXPECT_EQ(Count("Initial assignment failed after maximum retries. Notifying waiters."), 1u);
  // The logged failure carries exactly the text the waiter received.
  const auto failure = logs.WithMessage("⚠️ Assignment check failed (Connection Error): " +
                                        initial.error().Text());
  ASSERT_FALSE(failure.empty());
  EXPECT_EQ(failure[0]["level"], "warning");
  const auto status = assigner->GetAssignmentStatus();
  EXPECT_EQ(status.Reason, FailureReason(status, "Connection Error"));
}

TEST_F(StandardNodeAssignerTest, OneFailedCheckLapsesComplianceUntilTheNextSuccess) {
  // Far apart, so that a check delayed on a busy machine still comes one
  // recovery interval, not one check interval, after the failure.
  constexpr auto kCheck = 1s;
  constexpr auto kRecovery = 60ms;
  Start(kCheck, kRecovery);
  EXPECT_EQ(InitialURL(), kNodeA);
  ASSERT_TRUE(WaitUntil([&] { return Count("✅ Node assignment confirmed: " + kNodeA) >= 1; }));

  // One failed check; the service holds the recovery check after it, so the
  // state after one failure lasts until the test has looked at it.
  service.SetReplies({testing::ServerError("maintenance")}, Held(testing::Assigned(kNodeA)));
  ASSERT_TRUE(WaitUntil([&] { return assigner->GetAssignmentStatus().Failures == 1; }));
  // After one failure the status still reads Valid, yet compliance is refused and the error quotes
  // that reason.
  EXPECT_EQ(ComplianceError(), "assignment not compliant: Assignment valid");
  EXPECT_TRUE(assigner->GetAssignmentStatus().Valid);

  // Set before the release, so checks after the held one also succeed.
  service.SetReply(testing::Assigned(kNodeA));
  service.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return ComplianceError() == "compliant"; }));
  EXPECT_EQ(Count("🟢 Assignment compliance restored - mining can resume"), 1u);

  const auto requests = service.Requests();
  const auto failed = std::find_if(requests.begin(), requests.end(),
                                   [](const auto& r) { return r.replyStatus == 500; });
  ASSERT_NE(failed, requests.end());
  ASSERT_NE(failed, requests.begin());
  ASSERT_NE(failed + 1, requests.end());
  // The failed request came one check interval after the previous success, and the next came one
  // recovery interval after the failure, shorter than a check interval.
  EXPECT_GE(failed->arrived - (failed - 1)->arrived, kCheck);
  EXPECT_GE((failed + 1)->arrived - failed->arrived, kRecovery);
  EXPECT_LT((failed + 1)->arrived - failed->arrived, kCheck);
}

TEST_F(StandardNodeAssignerTest, ACheckOnItsWayKeepsComplianceUntilItFails) {
  constexpr auto kCheck = 100ms;
  // A one-minute request timeout keeps the client from cutting off the held replies itself.
  Start(kCheck, 50ms, 1min);
  EXPECT_EQ(InitialURL(), kNodeA);

  // The service holds the next check's answer, a failure, and the one after.
  service.SetReplies({Held(testing::ServerError("maintenance"))}, Held(testing::Assigned(kNodeA)));
  ASSERT_TRUE(WaitUntil([&] {
    const auto requests = service.Requests();
    return std::ranges::any_of(requests, [](const auto& r) { return r.replyStatus == 500; });
  }));
  // The last success is older than one check interval by now; the check
  // that is to renew it is still on its way.
  std::this_thread::sleep_for(3 * kCheck);
  EXPECT_EQ(ComplianceError(), "compliant");

  service.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return assigner->GetAssignmentStatus().Failures == 1; }));
  EXPECT_EQ(ComplianceError(), "assignment not compliant: Assignment valid");
  // Lets the held recovery check through, and makes every later check succeed.
  service.SetReply(testing::Assigned(kNodeA));
  service.ReleaseHeld();
}

TEST_F(StandardNodeAssignerTest, ThreeFailedChecksInARowLoseCompliance) {
  Start(200ms, 50ms);
  EXPECT_EQ(InitialURL(), kNodeA);

  service.SetReply(testing::ServerError("maintenance"));
  // Waiting for 4 failures proves the checks go on past the limit, while the loss of compliance is
  // logged only once.
  ASSERT_TRUE(WaitUntil([&] { return assigner->GetAssignmentStatus().Failures >= 4; }));
  const auto lost = logs.WithMessage("🔴 Assignment compliance lost after 3 failures - mining paused");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["level"], "error");
  const auto status = assigner->GetAssignmentStatus();
  EXPECT_FALSE(status.Valid);
  EXPECT_EQ(status.Reason, FailureReason(status, "Server Error"));
  EXPECT_THAT(ComplianceError(),
              StartsWith("assignment not compliant: Too many consecutive failures ("));

  service.SetReply(testing::Assigned(kNodeA));
  ASSERT_TRUE(WaitUntil([&] { return ComplianceError() == "compliant"; }));
  // 2 lines: one from the initial success and one from this recovery.
  EXPECT_EQ(Count("🟢 Assignment compliance restored - mining can resume"), 2u);
  EXPECT_EQ(assigner->GetAssignmentStatus().Reason, "Assignment valid");
  EXPECT_EQ(Count("🔴 Assignment compliance lost after 3 failures - mining paused"), 1u);
}

TEST_F(StandardNodeAssignerTest, ChangedEndpointIsUsedAtOnce) {
  Start(100ms, 50ms);
  EXPECT_EQ(InitialURL(), kNodeA);

  service.SetReply(testing::Assigned(kNodeB));
  ASSERT_TRUE(WaitUntil([&] { return assigner->GetNodeURL() == kNodeB; }));
  EXPECT_EQ(Count("🔄 Node assignment updated from " + kNodeA + " to " + kNodeB), 1u);
  // Counts only changes after the initial assignment, not the initial assignment itself.
  EXPECT_EQ(assigner->GetNodeURLChangeCount(), 1);
  EXPECT_EQ(Count("🆕 Initial node assignment: " + kNodeB), 0u);
  auto compliant = assigner->ValidateMiningCompliance();
  ASSERT_TRUE(compliant.has_value());
  EXPECT_EQ(*compliant, kNodeB);
}

TEST_F(StandardNodeAssignerTest, ForcedRecoveryDistrustsTheAssignmentAndChecksAtOnce) {
  Start(kNever, kNever);
  EXPECT_EQ(InitialURL(), kNodeA);

  service.SetReply(Held(testing::ServerError("maintenance")));
  // Forcing recovery sets Failures to 3 at once, and the compliance error names the forced reason.
  ASSERT_TRUE(assigner->ForceRecoveryMode("not_trainer error from node").has_value());
  EXPECT_EQ(ComplianceError(),
            "assignment not compliant: Forced recovery: not_trainer error from node");
  EXPECT_EQ(assigner->GetAssignmentStatus().Failures, 3);
  EXPECT_EQ(logs.WithMessage("🔄 Forcing assignment into recovery mode: not_trainer error from node")
                .at(0)["level"],
            "warning");

  // 2 requests: the initial check and the check that forcing starts at once, since both intervals
  // are kNever.
  ASSERT_TRUE(WaitUntil([&] { return service.RequestCount() == 2; }));
  service.ReleaseHeld();
  // The held failure brings the count to 4, with the reason showing 4/3; no loss line is logged
  // for either 3 or 4 failures.
  ASSERT_TRUE(WaitUntil([&] { return assigner->GetAssignmentStatus().Failures == 4; }));
  EXPECT_EQ(assigner->GetAssignmentStatus().Reason,
            "Too many consecutive failures (4/3): Server Error");
  EXPECT_EQ(Count("🔴 Assignment compliance lost after 3 failures - mining paused"), 0u);
  EXPECT_EQ(Count("🔴 Assignment compliance lost after 4 failures - mining paused"), 0u);

  // Already in recovery: only the immediate check.
  service.SetReply(testing::Assigned(kNodeA));
  // A second force while in recovery logs no new warning but still starts an immediate check,
  // making 3 requests in all.
  ASSERT_TRUE(assigner->ForceRecoveryMode("again").has_value());
  ASSERT_TRUE(WaitUntil([&] { return ComplianceError() == "compliant"; }));
  EXPECT_EQ(Count("🔄 Forcing assignment into recovery mode: again"), 0u);
  EXPECT_EQ(Count("🟢 Assignment compliance restored - mining can resume"), 2u);
  EXPECT_EQ(service.RequestCount(), 3u);
}

TEST_F(StandardNodeAssignerTest, EachFailureIsLoggedByCategory) {
  struct Case {
    testing::ServiceReply reply;
    std::string message;
    std::string level;
  };
  const Case cases[] = {
      {testing::Refused("worker_banned", "worker is banned"),
       "⚠️ Assignment check failed (Assignment Rejected): assignment rejected: worker_banned: "
       "worker is banned",
       "warning"},
      {testing::ServerError("db down"),
       "⚠️ Assignment check failed (Server Error): server error: db down", "warning"},
      {testing::Answer(200, R"({"status":"ok","node":{"endpoint":""}})"),
       "❌ Assignment check failed (Request Exception): unexpected response format: missing or "
       "invalid node assignment",
       "error"},
  };
  for (const auto& c : cases) {
    service.SetReply(c.reply);
    // The reply is set before Start, so the first check gets this case's answer; each case's
    // message text is distinct, so a count of 1 belongs to that case.
    Start(kNever, kNever);
    ASSERT_TRUE(WaitUntil([&] { return assigner->GetAssignmentStatus().Failures == 1; }));
    const auto lines = logs.WithMessage(c.message);
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_EQ(lines[0]["level"], c.level);
    // A single failure during the initial phase leaves the reason at "Initial assignment pending".
    EXPECT_EQ(assigner->GetAssignmentStatus().Reason, "Initial assignment pending");
    assigner.reset();
  }
}

TEST_F(StandardNodeAssignerTest, RequestLongerThanTheTimeoutCountsAsAFailure) {
  // A hang of one minute against a 100ms request timeout.
  service.SetReply(testing::Hang(1min));
  const auto started = base::Clock::now();
  Start(kNever, kNever, 100ms);
  ASSERT_TRUE(WaitUntil([&] { return assigner->GetAssignmentStatus().Failures == 1; }));
  // Well under 10s shows the client gave up on its own timeout rather than waiting for the hang.
  EXPECT_LT(base::Clock::now() - started, 10s);
  const auto records = logs.Records();
  const auto failure = std::find_if(records.begin(), records.end(), [](const auto& record) {
    // Prefix match, since the transport detail after the timeout text varies; a timeout is logged
    // at info level, not warning.
    return record["msg"].template get<std::string>().starts_with(
        "ℹ️ Assignment check failed (Request Timeout): assignment request failed: request timeout "
        "after 100ms: ");
  });
  ASSERT_NE(failure, records.end());
  EXPECT_EQ((*failure)["level"], "info");
}

TEST_F(StandardNodeAssignerTest, StopEndsTheCheckTaskPromptly) {
  service.SetReply(testing::Hang(10min));
  Start(kNever, 20ms, 10min);
  // Waits for a second request, so Stop lands while a hung request is outstanding.
  ASSERT_TRUE(WaitUntil([&] { return service.RequestCount() >= 2; }));

  const auto stopping = base::Clock::now();
  ASSERT_TRUE(assigner->Stop().has_value());
  // Stop must return within 5s despite the 10-minute hang and request timeout.
  EXPECT_LT(base::Clock::now() - stopping, 5s);
  EXPECT_EQ(Count("StandardNodeAssigner stopped"), 1u);

  // Start after Stop is refused with the same error as a second Start.
  auto again = assigner->Start(base::Context::Background());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "node assigner already started");
}

TEST_F(StandardNodeAssignerTest, CancellingTheStartContextEndsTheChecks) {
  service.SetReply(testing::Hang(10min));
  AssignmentConfig config;
  config.AssignmentBaseURL = service.BaseURL();
  // Only the recovery interval is set; every other field keeps its default.
  config.RecoveryCheckIntervalMS = 20;
  assigner = NewStandardNodeAssigner(config);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ASSERT_TRUE(assigner->Start(ctx).has_value());
  ASSERT_TRUE(WaitUntil([&] { return service.RequestCount() >= 2; }));
  cancel();
  // The requests cut off by cancelling count as failures.
  ASSERT_TRUE(WaitUntil([&] { return assigner->GetAssignmentStatus().Failures >= 2; }));
  const size_t requests = service.RequestCount();
  // 100ms is five recovery intervals of 20ms, so an unchanged count shows the checks have ended.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(service.RequestCount(), requests);
}

TEST_F(StandardNodeAssignerTest, BeforeStart) {
  AssignmentConfig config;
  config.AssignmentBaseURL = service.BaseURL();
  assigner = NewStandardNodeAssigner(config);
  // Before Start, forcing recovery succeeds but leaves the initial phase pending,
  // ForceComplianceCheck is refused, Stop succeeds, and nothing is sent.
  EXPECT_TRUE(assigner->ForceRecoveryMode("not_trainer error from node").has_value());
  EXPECT_EQ(ComplianceError(), "assignment not compliant: Initial assignment pending");
  EXPECT_FALSE(assigner->ForceComplianceCheck().has_value());
  EXPECT_TRUE(assigner->Stop().has_value());
  EXPECT_EQ(Count("StandardNodeAssigner stopped"), 1u);
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(StandardNodeAssignerTest, ConcurrentCallersDuringChecks) {
  // Short intervals keep checks running throughout the concurrent calls.
  Start(30ms, 10ms);
  EXPECT_EQ(InitialURL(), kNodeA);
  std::atomic<bool> done = false;
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      while (!done) {
        (void)assigner->GetNodeURL();
        (void)assigner->ValidateMiningCompliance();
        (void)assigner->GetAssignmentStatus();
        // Only thread 0 forces recovery, and only every 20ms, so recovery checks keep interleaving
        // with successful ones.
        if (i == 0) (void)assigner->ForceRecoveryMode("not_trainer error from node");
        std::this_thread::sleep_for(i == 0 ? 20ms : 1ms);
      }
    });
  }
  // 20 requests give the callers many checks to overlap with.
  ASSERT_TRUE(WaitUntil([&] { return service.RequestCount() >= 20; }));
  done = true;
  for (auto& caller : callers) caller.join();
  EXPECT_TRUE(assigner->Stop().has_value());
  // The fake always assigns kNodeA, so the URL after Stop must still be kNodeA.
  EXPECT_EQ(assigner->GetNodeURL(), kNodeA);
}

}  // namespace
}  // namespace korvane::nodeassigner
