/*
 * Tests Miner against fakes: a loopback HTTP pool whose submission answers the test sets, a node
 * assigner whose compliance it flips, and a solver that finds nothing or blocks until cancelled.
 * MinerTestAccess lets a test call Miner's internal steps one at a time. StartMining runs the
 * start-up steps in order: context, pool client, pool manager, outbox, worker pool, then
 * continuous mining. Tests then feed in solutions, epoch changes or credentials and read the
 * outcome from the dashboard, metric samples, status board and captured log messages. TearDown
 * stops the pool manager, then the worker pool.
 */
#include "miner/miner.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "crypto/base58.hpp"
#include "httpserver/server_thread.hpp"
#include "metrics/metric_samples.hpp"
#include "outbox/store.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace korvane::miner {

// Reaches the steps the pool manager and the workers call back into.
struct MinerTestAccess {
  // Each member forwards to one Miner member, so a test can drive a single step without running
  // Run.
  static base::Status initializePoolClient(Miner& m, const std::string& url) { return m.initializePoolClient(url); }
  static base::Status updatePoolClientURL(Miner& m, const std::string& url) { return m.updatePoolClientURL(url); }
  static std::shared_ptr<poolclient::Manager> poolManager(Miner& m) { return m.poolManagerSnapshot(); }
  // Writes ctx_ under mu_, so a test can give the miner a live or an already cancelled context
  // without starting Run.
  static void setContext(Miner& m, base::ContextPtr ctx) {
    std::lock_guard lock(m.mu_);
    m.ctx_ = std::move(ctx);
  }
  // Uses whatever context setContext stored, so setContext must be called first.
  static base::Status startContinuousMining(Miner& m) { return m.startContinuousMining(m.context()); }
  static void handleSolution(Miner& m, const workerpool::WorkResult& r) { m.handleSolution(r); }
  static void countRun(Miner& m, const workerpool::WorkResult& r) { m.countRun(r); }
  static workerpool::MetricsCallbackFunc metricsHandler(Miner& m) { return m.createMetricsHandler(); }
  // Starts the outbox at whatever epoch the miner holds when this is called.
  static base::Status startOutbox(Miner& m) { return m.outbox_->Start(m.currentEpoch()); }
  // Until every solution handed to the outbox has its answer, counted.
  static void waitForSubmissions(Miner& m) {
    while (m.outbox_->Waiting() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void handleEpochChange(Miner& m, int64_t o, int64_t n) { m.handleEpochChange(o, n); }
  static void handleCredentialSync(Miner& m, const std::string& pk, const std::string& pop) {
    m.handleCredentialSync(pk, pop);
  }
};

namespace {

using namespace std::chrono_literals;
using Access = MinerTestAccess;
using testing::Samples;

// The bytes follow from index and size, so equal sizes give equal strings. The cast keeps the low
// 8 bits; for example, size 48 gives 48, 55, 62 and so on.
std::string RandomBase58(size_t size) {
  base::Bytes bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + size);
  return crypto::EncodeBase58(bytes);
}

// The compliant flag, set by tests, decides both IsAssignmentValid and ValidateMiningCompliance.
// recoveries records each reason passed to ForceRecoveryMode, under mu.
class FakeNodeAssigner : public nodeassigner::NodeAssigner {
 public:
  base::Status ForceComplianceCheck() override { return {}; }
  base::Status ForceRecoveryMode(const std::string& reason) override {
    std::lock_guard lock(mu);
    recoveries.push_back(reason);
    return {};
  }
  nodeassigner::AssignmentStatus GetAssignmentStatus() override { return {}; }
  std::string GetNodeURL() override {
    std::lock_guard lock(mu);
    return url;
  }
  bool IsAssignmentValid() override { return compliant; }
  base::Status Start(const base::ContextPtr&) override { return {}; }
  base::Status Stop() override {
    stopped = true;
    return {};
  }
  base::Result<std::string> ValidateMiningCompliance() override {
    // Non-compliance fails with this text; otherwise the answer is the node URL, which the fixture
    // sets to the fake pool's.
    if (!compliant) return base::Fail("assignment expired");
    return GetNodeURL();
  }
  base::Result<std::string> WaitForInitialAssignment(const base::ContextPtr&) override { return GetNodeURL(); }

  std::mutex mu;
  std::string url;
  std::vector<std::string> recoveries;
  // It is atomic because Run's thread reads it while a test flips it.
  std::atomic<bool> compliant{true};
  std::atomic<bool> stopped{false};
};

// A solver that finds nothing; with `block` set each run lasts until its
// context ends, like a long search.
class FakeSolver : public workerpool::SolverInterface {
 public:
  // Every call is counted, including blocked ones.
  base::Result<workerpool::SolverResult> Solve(const base::ContextPtr& ctx, const std::vector<uint8_t>&) override {
    ++runs;
    if (block) {
      // This returns once the context ends, and the run then fails with the context's own error.
      ctx->Done();
      return base::Fail(*ctx->Err());
    }
    // Without block, each run is short and yields an empty result, so the workers keep cycling.
    std::this_thread::sleep_for(2ms);
    return workerpool::SolverResult{};
  }
  base::Status ValidateSolver() override { return {}; }

  std::atomic<bool> block{false};
  std::atomic<int> runs{0};
};

// The pool API on loopback: registration with fixed credentials, and
// submissions answered as the test says.
class FakePoolServer {
 public:
  FakePoolServer() {
    // Registration reports the current value of epoch, so setting it to 0 first leaves the miner
    // with no epoch. signerPK fills all three key fields.
    server_.Post("/api/mining/start", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json answer = {{"error", "ok"},          {"current_epoch", epoch.load()},
                               {"signer_pk", signerPK},  {"signer_pop", RandomBase58(96)},
                               {"trainer_pk", signerPK}, {"trainer_pop", RandomBase58(96)},
                               {"computor_pk", signerPK}};
      res.set_content(answer.dump(), "application/json");
    });
    server_.Post("/api/mining/submit", [this](const httplib::Request&, httplib::Response& res) {
      // The count comes before the 502 decision, so refused attempts and the final send all count.
      ++submissions;
      // fetch_sub returns the old value. With failNext = 3, the calls see 3, 2 and 1 and get 502,
      // and the fourth sees 0 and gets the standing answer. Later calls see negatives and get no
      // 502 until failNext is set again.
      if (failNext.fetch_sub(1) > 0) {
        res.status = 502;
        res.set_content("<html>Bad Gateway</html>", "text/html");
        return;
      }
      // mu_ guards the standing answer, which AnswerSubmissions may change from the test thread
      // while the server thread reads it.
      std::lock_guard lock(mu_);
      res.status = submitStatus;
      res.set_content(submitAnswer, "application/json");
    });
    thread_ = std::move(*httpserver::ServerThread::Start(server_));
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(thread_->Port()); }
  void AnswerSubmissions(int status, std::string body) {
    std::lock_guard lock(mu_);
    submitStatus = status;
    submitAnswer = std::move(body);
  }

  std::atomic<int64_t> epoch{300};
  const std::string signerPK = RandomBase58(48);
  std::atomic<int> submissions{0};
  std::atomic<int> failNext{0};  // submissions answered 502 before the standing answer

 private:
  std::mutex mu_;
  int submitStatus = 200;
  // By default every submission is accepted as a share.
  std::string submitAnswer = R"({"error":"ok","share_accepted":true})";
  httplib::Server server_;
  std::unique_ptr<httpserver::ServerThread> thread_;
};

class MinerTest : public ::testing::Test {
 protected:
  MinerTest() {
    // The assigner answers with the fake pool's URL wherever it reports a node URL.
    assigner_->url = pool_.URL();
    // Check-ins and the dashboard run hourly, which keeps them out of a test unless it lowers
    // them. Status every 50ms makes "Mining status" logs arrive quickly. The 300ms drain limit is
    // the figure the timeout message shows.
    timings_.retry_initial_delay = 10ms;
    timings_.checkin_interval = 1h;
    timings_.status_interval = 50ms;
    timings_.dashboard_interval = 1h;
    timings_.drain_limit = 300ms;
    workerpool::Config poolConfig = workerpool::DefaultConfig();
    // Two workers is the figure the workers gauge and the busy-worker messages expect.
    poolConfig.WorkerCount = 2;
    poolConfig.IdlePollInterval = 5ms;
    workerPool_ = workerpool::NewPool(poolConfig);
  }

  // A non-empty nodeURL puts the miner in bypass mode. Tests change timings_ before calling this,
  // because the Miner is built from it here. A second call replaces, and so destroys, the previous
  // miner.
  Miner& MakeMiner(const std::string& nodeURL = "") {
    config::Config cfg;
    cfg.NodeURL = nodeURL;
    cfg.WorkerName = "worker1";
    cfg.MinerName = "miner1";
    cfg.Threads = "2";
    // The outbox keeps its files under this folder, where tests look for them.
    cfg.MinerFolder = minerFolder_.Path().string();
    miner_ = std::make_unique<Miner>(MinerParts{
        .config = cfg,
        .workerPK = RandomBase58(48),
        .timings = timings_,
        .caFile = "",
        .solver = solver_,
        .nodeAssigner = assigner_,
        .workerPool = workerPool_,
        .dashboard = dashboard_,
        .metrics = metrics_,
        .statusBoard = statusBoard_,
    });
    return *miner_;
  }

  // A registered pool manager and running workers, as after Run's start-up.
  void StartMining() {
    // The context comes first because startContinuousMining reads it.
    Access::setContext(MakeMiner(), ctx_);
    ASSERT_TRUE(Access::initializePoolClient(*miner_, pool_.URL()).has_value());
    ASSERT_TRUE(Access::poolManager(*miner_)->Start(ctx_).has_value());
    ASSERT_TRUE(Access::startOutbox(*miner_).has_value());
    ASSERT_TRUE(workerPool_->Start(ctx_).has_value());
    ASSERT_TRUE(Access::startContinuousMining(*miner_).has_value());
  }

  void TearDown() override {
    cancel_();
    if (miner_) {
      // A manager exists only after initializePoolClient, so a test that never registered skips
      // this step.
      if (auto manager = Access::poolManager(*miner_)) manager->Stop();
    }
    (void)workerPool_->Stop();
  }

  // A found solution of epoch 300 with an identity of its own.
  static workerpool::WorkResult Found(const std::string& type) {
    // The counter is static and shared by all tests, so hashes keep growing and never repeat
    // within one run of the program.
    static std::atomic<int> found{0};
    workerpool::WorkResult result;
    result.Found = true;
    result.WorkerID = 2;
    result.WorkID = 7;
    result.Solution = base::Bytes(1264, 1);
    result.SolutionBase58 = "abc";
    result.SolutionType = type;
    // Zero-padded to 64 hex digits, the first call gives 63 zeros followed by 1.
    result.SolutionHash = fmt::format("{:064x}", ++found);
    // Epoch 300 is the fake pool's starting epoch, so a found result is current unless a test
    // changes it.
    result.SolutionEpoch = 300;
    return result;
  }

  // Counts captured records whose message equals the text exactly.
  size_t Count(const std::string& message) const { return logs_.WithMessage(message).size(); }

  // True once an epoch restart's drain has logged that it waits for busy workers.
  bool DrainIsWaiting() const {
    const auto messages = logs_.Messages();
    // Matching on the start and end lets any busy count pass.
    return std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
      return message.starts_with("Waiting for ") &&
             message.ends_with(" busy workers to finish old work items...");
    });
  }

  testing::LogCapture logs_;
  testing::TempDir minerFolder_;
  FakePoolServer pool_;
  base::Timings timings_;
  std::shared_ptr<FakeNodeAssigner> assigner_ = std::make_shared<FakeNodeAssigner>();
  std::shared_ptr<FakeSolver> solver_ = std::make_shared<FakeSolver>();
  std::shared_ptr<dashboard::Dashboard> dashboard_ = dashboard::NewDashboard(2);
  std::shared_ptr<metrics::MinerMetrics> metrics_ = std::make_shared<metrics::MinerMetrics>();
  std::shared_ptr<status::StatusBoard> statusBoard_ = std::make_shared<status::StatusBoard>(
      status::MinerFacts{.minerName = "miner1", .workerName = "worker1", .version = "1"},
      std::chrono::hours(1));
  std::shared_ptr<workerpool::Pool> workerPool_;
  std::unique_ptr<Miner> miner_;
  base::ContextPtr ctx_ = base::Context::WithCancel(base::Context::Background()).first;
  base::CancelFunc cancel_ = [] {};
};

TEST_F(MinerTest, SolutionsCountedByTierAndOnlySharesSubmitted) {
  StartMining();
  struct Case {
    std::string type;
    bool submitted;
    std::string record;
  };
  // Types are matched exactly. Upper-case POOL_SHARE is unknown, so it is logged as such and
  // submitted as a pool share.
  const Case cases[] = {
      {"local_share", false, "⚡ Local share found (0^2) - not submitting to pool"},
      {"pool_share", true, "💎 Pool share found (0^2.5)! Submitting to pool..."},
      {"network_solution", true, "🌟 Network solution found (0^3)! Submitting to pool..."},
      {"POOL_SHARE", true, "Unknown solution type, treating as pool share"},
  };
  for (const auto& c : cases) {
    // Submissions add up over the loop, so each case measures its own difference.
    const int before = pool_.submissions;
    Access::handleSolution(*miner_, Found(c.type));
    // Waiting until the outbox holds nothing means each submission has been answered before it is
    // counted.
    Access::waitForSubmissions(*miner_);
    EXPECT_EQ(pool_.submissions - before, c.submitted ? 1 : 0) << c.type;
    EXPECT_EQ(Count(c.record), 1u) << c.type;
  }
  // A result with no solution bytes, handled after the loop, must change no tally.
  auto found_without_bytes = Found("pool_share");
  found_without_bytes.Solution.clear();
  Access::handleSolution(*miner_, found_without_bytes);

  const auto state = dashboard_->Snapshot();
  EXPECT_EQ(state.LocalShares, 1);
  // pool_share plus POOL_SHARE make 2. The three submitted solutions were all accepted, and the
  // result without bytes adds to neither figure.
  EXPECT_EQ(state.PoolShares, 2);
  EXPECT_EQ(state.NetworkSolutions, 1);
  EXPECT_EQ(state.AcceptedShares, 3);
  // The count is four, not five, because the result without bytes never reaches the found message.
  EXPECT_EQ(Count("🎉 SOLUTION FOUND! Validating and submitting..."), 4u);
  const auto found = logs_.WithMessage("🎉 SOLUTION FOUND! Validating and submitting...").front();
  // The record carries the worker id and byte length of the result built by Found.
  EXPECT_EQ(found["worker_id"], 2);
  EXPECT_EQ(found["solution_length"], 1264);
}

TEST_F(MinerTest, MetricsCountSolutionsSubmissionsAttemptsAndCheckins) {
  // A 10ms check-in interval lets check-ins happen while the test runs.
  timings_.checkin_interval = 10ms;
  StartMining();
  for (int64_t attempts : {1200, 34}) {
    workerpool::SolverMetrics metrics;
    metrics.Attempts = attempts;
    // The metrics callback adds attempts: 1200 + 34 = 1234.
    Access::metricsHandler(*miner_)(metrics);
  }
  for (const char* type : {"local_share", "pool_share", "network_solution", "POOL_SHARE"}) {
    Access::handleSolution(*miner_, Found(type));
  }
  Access::waitForSubmissions(*miner_);
  // From here on the pool refuses with not_trainer, so the fifth solution is the only rejection.
  pool_.AnswerSubmissions(200, R"({"error":"not_trainer","message":"node is not the trainer"})");
  Access::handleSolution(*miner_, Found("pool_share"));
  Access::waitForSubmissions(*miner_);
  // Waiting for two successful check-ins means the failed count of 0 covers at least two of them.
  while (Samples(*metrics_)[R"(korvane_pool_checkins_total{result="ok"})"] < 2) {
    std::this_thread::sleep_for(1ms);
  }

  auto samples = Samples(*metrics_);
  EXPECT_EQ(samples["korvane_solver_attempts_total"], 1234);
  EXPECT_EQ(samples[R"(korvane_solutions_total{tier="local_share"})"], 1);
  // pool_share, POOL_SHARE and the later pool_share make 3. The accepted count of 3 is pool_share,
  // network_solution and POOL_SHARE, since the local share is never sent.
  EXPECT_EQ(samples[R"(korvane_solutions_total{tier="pool_share"})"], 3);
  EXPECT_EQ(samples[R"(korvane_solutions_total{tier="network_solution"})"], 1);
  EXPECT_EQ(samples[R"(korvane_submissions_total{result="accepted"})"], 3);
  EXPECT_EQ(samples[R"(korvane_submissions_total{result="rejected"})"], 1);
  EXPECT_EQ(samples[R"(korvane_pool_checkins_total{result="failed"})"], 0);
  // The epoch comes from the fake pool's registration answer, and workers comes from WorkerCount.
  EXPECT_EQ(samples["korvane_epoch"], 300);
  EXPECT_EQ(samples["korvane_workers"], 2);
}

TEST_F(MinerTest, ASolutionSentAgainAfter502PagesIsCountedOnceWhenAnswered) {
  // Tiny retry delays keep three retries within a few milliseconds.
  timings_.submission_retry_initial = 1ms;
  timings_.submission_retry_max = 5ms;
  StartMining();
  // Three 502 pages and then the standing accepted answer make four sends in all.
  pool_.failNext = 3;
  Access::handleSolution(*miner_, Found("pool_share"));
  Access::waitForSubmissions(*miner_);

  EXPECT_EQ(pool_.submissions, 4);
  const auto state = dashboard_->Snapshot();
  EXPECT_EQ(state.AcceptedShares, 1);
  EXPECT_EQ(state.RejectedShares, 0);
  auto samples = Samples(*metrics_);
  // The three resends count as retries, while the solution's answer counts once, as accepted. The
  // 502 pages count in no submission series.
  EXPECT_EQ(samples["korvane_submission_retries_total"], 3);
  EXPECT_EQ(samples[R"(korvane_submissions_total{result="accepted"})"], 1);
  EXPECT_EQ(samples[R"(korvane_submissions_total{result="rejected"})"], 0);
  EXPECT_EQ(samples["korvane_outbox_solutions"], 0);
  // The 502 pages are not reported as a failed submission.
  EXPECT_EQ(Count("Failed to submit solution from worker 2"), 0u);
  // The status summary shows the same figures.
  const auto summary = statusBoard_->Summary();
  EXPECT_EQ(summary["solutions"]["pool_share"], state.PoolShares);
  EXPECT_EQ(summary["pool"]["accepted"], 1);
  EXPECT_EQ(summary["pool"]["rejected"], 0);
  EXPECT_EQ(summary["pool"]["outbox_waiting"], 0);
}

TEST_F(MinerTest, ASolutionNotSentAgainAfterItsEpochEndedIsCountedRejected) {
  timings_.submission_retry_initial = 1ms;
  timings_.submission_retry_max = 5ms;
  StartMining();
  // Only the first send gets a 502, and the retry that would follow never happens.
  pool_.failNext = 1;
  auto stale = Found("network_solution");
  // Epoch 299 is behind the miner's 300, so once its first send fails the solution is dropped as
  // stale.
  stale.SolutionEpoch = 299;
  Access::handleSolution(*miner_, stale);
  Access::waitForSubmissions(*miner_);

  EXPECT_EQ(pool_.submissions, 1);
  EXPECT_EQ(dashboard_->Snapshot().RejectedShares, 1);
  auto samples = Samples(*metrics_);
  // The drop counts as stale in the metrics and as rejected on the dashboard, but not as a
  // rejected submission.
  EXPECT_EQ(samples[R"(korvane_solutions_dropped_total{reason="stale"})"], 1);
  EXPECT_EQ(samples[R"(korvane_submissions_total{result="rejected"})"], 0);
  // The saved outbox file goes away along with the drop.
  EXPECT_TRUE(std::filesystem::is_empty(minerFolder_ / "outbox"));
}

// An earlier run's solution whose answer that run counted, though it could
// not remove the file: the pool refuses it as one it has had, and the
// refusal counts nowhere.
TEST_F(MinerTest, ADuplicateRefusalOfASolutionAnEarlierRunKeptIsNotCountedAgain) {
  // The entry is saved before StartMining, so the outbox finds it at start and sends it without
  // any new solution.
  const outbox::Store kept((minerFolder_.Path() / "outbox").string());
  ASSERT_TRUE(kept.Prepare());
  ASSERT_TRUE(kept.Save(outbox::Entry{.hash = std::string(64, 'e'),
                                      .epoch = 300,
                                      .tier = outbox::Tier::PoolShare,
                                      .solutionBase58 = RandomBase58(1264),
                                      .foundAtMs = 1'700'000'000'000,
                                      .attempts = 1,
                                      .workerId = 1}));
  // The pool answers this send, and every later one, as a duplicate.
  pool_.AnswerSubmissions(200, R"({"error":"duplicate","message":"Solution already submitted"})");
  StartMining();
  // Polls the log until the duplicate answer has been noted.
  ASSERT_TRUE(testing::Eventually([&] { return Count("Solution already answered by pool") == 1; }));
  Access::waitForSubmissions(*miner_);

  EXPECT_EQ(pool_.submissions, 1);
  const auto state = dashboard_->Snapshot();
  EXPECT_EQ(state.AcceptedShares, 0);
  EXPECT_EQ(state.RejectedShares, 0);
  auto samples = Samples(*metrics_);
  EXPECT_EQ(samples[R"(korvane_submissions_total{result="rejected"})"], 0);
  EXPECT_EQ(samples[R"(korvane_submissions_total{result="accepted"})"], 0);
  // The stored entry already had one attempt, so sending it again counts as one retry.
  EXPECT_EQ(samples["korvane_submission_retries_total"], 1);
  // The file's removal may lag behind the answer, so this check is polled too.
  EXPECT_TRUE(testing::Eventually([&] { return std::filesystem::is_empty(minerFolder_ / "outbox"); }));
}

TEST_F(MinerTest, MetricsCountFinishedRunsByOutcomeAndRejectedSolutions) {
  // countRun needs no started mining, only a miner wired to metrics_.
  MakeMiner();
  workerpool::WorkResult found = Found("pool_share");
  workerpool::WorkResult failed;
  failed.RunFailure = "killed by signal 4 (SIGILL)";
  failed.Error = base::Error("failed to start solver: x");
  workerpool::WorkResult cut_short;
  cut_short.Error = base::Error::DeadlineExceeded();
  workerpool::WorkResult rejected;
  rejected.SolutionRejected = true;
  // Five results give four outcome counts (1 + 1 + 2), so one of them counts in no outcome series.
  // The rejected one also counts as an invalid solution.
  for (const auto& result : {found, failed, cut_short, rejected, workerpool::WorkResult{}}) {
    Access::countRun(*miner_, result);
  }
  auto samples = Samples(*metrics_);
  EXPECT_EQ(samples[R"(korvane_solver_runs_total{outcome="solution"})"], 1);
  EXPECT_EQ(samples[R"(korvane_solver_runs_total{outcome="failed"})"], 1);
  EXPECT_EQ(samples[R"(korvane_solver_runs_total{outcome="no_solution"})"], 2);
  EXPECT_EQ(samples["korvane_invalid_solutions_total"], 1);
}

TEST_F(MinerTest, MetricsGaugesFollowMiningAndCompliance) {
  // No miner watches the shared metrics yet, so the gauge reads 0.
  EXPECT_EQ(Samples(*metrics_)["korvane_mining_active"], 0);
  StartMining();
  EXPECT_EQ(Samples(*metrics_)["korvane_mining_active"], 1);
  EXPECT_EQ(Samples(*metrics_)["korvane_assignment_compliant"], 1);
  assigner_->compliant = false;
  // Changing the fakes, with no call on the miner, is enough to move both gauges at the next
  // scrape.
  workerPool_->StopContinuousMining();
  EXPECT_EQ(Samples(*metrics_)["korvane_mining_active"], 0);
  EXPECT_EQ(Samples(*metrics_)["korvane_assignment_compliant"], 0);
  // In bypass mode the assignment always counts as compliant.
  MakeMiner("http://127.0.0.1:1");
  EXPECT_EQ(Samples(*metrics_)["korvane_assignment_compliant"], 1);
}

TEST_F(MinerTest, NotTrainerRefusalStartsRecoveryAndCountsRejection) {
  StartMining();
  pool_.AnswerSubmissions(200, R"({"error":"not_trainer","message":"node is not the trainer"})");
  Access::handleSolution(*miner_, Found("pool_share"));
  Access::waitForSubmissions(*miner_);
  {
    std::lock_guard lock(assigner_->mu);
    // The reason passed to the assigner for recovery is fixed text.
    EXPECT_EQ(assigner_->recoveries, std::vector<std::string>{"not_trainer error from node"});
  }
  EXPECT_EQ(Count("🔄 Triggering node assignment recovery due to 'not_trainer' error"), 1u);
  // A not_trainer answer counts as a failed submission and as a rejected share.
  EXPECT_EQ(Count("Failed to submit solution from worker 2"), 1u);
  EXPECT_EQ(dashboard_->Snapshot().RejectedShares, 1);
}

TEST_F(MinerTest, StartRefusedWithoutEpochLeavesDashboardAlone) {
  // Registration now reports epoch 0.
  pool_.epoch = 0;
  Access::setContext(MakeMiner(), ctx_);
  ASSERT_TRUE(Access::initializePoolClient(*miner_, pool_.URL()).has_value());
  auto started = Access::startContinuousMining(*miner_);
  ASSERT_FALSE(started.has_value());
  // The failure leaves both the dashboard epoch and the worker pool untouched.
  EXPECT_EQ(started.error().Text(), "current epoch not available from pool manager");
  EXPECT_EQ(dashboard_->Snapshot().Epoch, 0);
  EXPECT_FALSE(workerPool_->IsContinuousMining());
}

TEST_F(MinerTest, PoolClientURLUpdateNeedsAManagerAndKeepsIt) {
  MakeMiner();
  // Before initializePoolClient there is no manager to update.
  auto refused = Access::updatePoolClientURL(*miner_, "http://127.0.0.1:1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "pool manager not initialized");

  ASSERT_TRUE(Access::initializePoolClient(*miner_, pool_.URL()).has_value());
  auto manager = Access::poolManager(*miner_);
  // An unreachable URL is accepted, and the manager object stays the same across both updates.
  EXPECT_TRUE(Access::updatePoolClientURL(*miner_, "http://127.0.0.1:1").has_value());
  EXPECT_TRUE(Access::updatePoolClientURL(*miner_, pool_.URL()).has_value());
  EXPECT_EQ(Access::poolManager(*miner_), manager);
}

TEST_F(MinerTest, EpochChangeGoesToTheRestartCallbackWhileRunning) {
  MakeMiner();
  std::vector<std::pair<int64_t, int64_t>> restarts;
  miner_->SetEpochRestartCallback([&](int64_t o, int64_t n) { restarts.emplace_back(o, n); });
  Access::setContext(*miner_, ctx_);
  // With a live context and a callback set, the change goes to the callback with the old and new
  // epochs.
  Access::handleEpochChange(*miner_, 300, 301);
  EXPECT_EQ(restarts, (std::vector<std::pair<int64_t, int64_t>>{{300, 301}}));

  auto [done, cancel] = base::Context::WithCancel(base::Context::Background());
  // The context is cancelled before the miner is given it.
  cancel();
  Access::setContext(*miner_, done);
  Access::handleEpochChange(*miner_, 301, 302);
  EXPECT_EQ(restarts.size(), 1u);
  EXPECT_EQ(Count("Miner context cancelled, skipping epoch change handling"), 1u);
  // The change is still logged even though its handling is skipped.
  EXPECT_EQ(Count("🔄 Epoch changed: 301 → 302"), 1u);
}

TEST_F(MinerTest, InProcessRestartWithIdleWorkers) {
  StartMining();
  // No callback was set, so the miner restarts mining itself. The solver returns quickly, so no
  // worker is left busy to wait for.
  Access::handleEpochChange(*miner_, 300, 301);
  EXPECT_EQ(Count("No restart callback configured, performing in-process mining restart"), 1u);
  EXPECT_EQ(Count("✅ Continuous mining restarted successfully with new epoch"), 1u);
  EXPECT_TRUE(workerPool_->IsContinuousMining());
}

TEST_F(MinerTest, InProcessRestartDrainTimesOutOnABusyWorker) {
  // Each solve lasts until its context ends, so both workers stay busy through the drain.
  solver_->block = true;
  StartMining();
  while (workerPool_->Status().busy_workers < 2) std::this_thread::sleep_for(1ms);
  Access::handleEpochChange(*miner_, 300, 301);
  // At least two waiting messages show that the drain checked repeatedly before giving up.
  EXPECT_GE(logs_.WithMessage("Waiting for 2 busy workers to finish old work items...").size(), 2u);
  // The 300ms in the message is drain_limit from the fixture.
  EXPECT_EQ(Count("Timed out waiting for workers to stop - 2 workers still busy after 300ms. "
                  "Proceeding with restart anyway."),
            1u);
  EXPECT_EQ(Count("Restarting continuous mining with new epoch"), 1u);
}

TEST_F(MinerTest, DrainCutShortByTheMinersContextStillRestarts) {
  solver_->block = true;
  // A one-hour limit means only the cancel can end the drain.
  timings_.drain_limit = 1h;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // ctx_ is replaced before StartMining, so the cancel reaches the miner's own context.
  ctx_ = ctx;
  StartMining();
  while (workerPool_->Status().busy_workers == 0) std::this_thread::sleep_for(1ms);
  // Cancels once the drain waits for the busy worker, not after a guess at
  // how long the restart takes to get there.
  std::thread canceller([this, cancel = cancel] {
    // Gives up after about ten seconds and cancels anyway, so this thread cannot wait forever.
    for (int i = 0; i < 10000 && !DrainIsWaiting(); ++i) std::this_thread::sleep_for(1ms);
    cancel();
  });
  Access::handleEpochChange(*miner_, 300, 301);
  canceller.join();
  EXPECT_EQ(Count("Context cancelled while waiting for workers to stop"), 1u);
  // Cancelling the wait does not stop the restart.
  EXPECT_EQ(Count("Restarting continuous mining with new epoch"), 1u);
}

TEST_F(MinerTest, CredentialSyncShortensTheProofOfPossession) {
  MakeMiner();
  Access::setContext(*miner_, ctx_);
  // An eight-character pop is logged whole. The nine-character one is cut to its first eight
  // characters plus "...".
  Access::handleCredentialSync(*miner_, "pk", "12345678");
  Access::handleCredentialSync(*miner_, "pk", "123456789");
  EXPECT_EQ(Count("🔄 Signer credentials synchronized: pk=pk, pop=12345678"), 1u);
  EXPECT_EQ(Count("🔄 Signer credentials synchronized: pk=pk, pop=12345678..."), 1u);
  // Continuous mining was never started, so both syncs only keep the credentials for later.
  EXPECT_EQ(Count("Continuous mining not active, new credentials will be used when mining starts"), 2u);
}

TEST_F(MinerTest, RunPausesOnLostComplianceResumesAndStopsInReverseOrder) {
  MakeMiner();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Status result;
  // Run blocks until its context ends, so it runs on its own thread.
  std::thread runner([&, ctx = ctx] { result = miner_->Run(ctx); });
  auto waitFor = [&](const std::string& message) {
    // Polls every 10ms for up to five seconds.
    for (int i = 0; i < 500 && Count(message) == 0; ++i) std::this_thread::sleep_for(10ms);
    return Count(message) > 0;
  };
  EXPECT_TRUE(waitFor("Mining status"));
  // Losing compliance makes Run pause continuous mining, and restoring it resumes mining.
  assigner_->compliant = false;
  EXPECT_TRUE(waitFor("Continuous mining paused - waiting for assignment compliance..."));
  EXPECT_FALSE(workerPool_->IsContinuousMining());
  assigner_->compliant = true;
  EXPECT_TRUE(waitFor("🟢 Assignment compliance restored - resuming continuous mining"));
  EXPECT_TRUE(waitFor("Mining status"));
  EXPECT_EQ(dashboard_->Snapshot().Status, "Mining active");
  EXPECT_EQ(dashboard_->Snapshot().Assignment, "Assignment received");

  // Cancelling ends Run with the context's error, after the assigner has been stopped and
  // continuous mining has ended.
  cancel();
  runner.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "context canceled");
  EXPECT_EQ(Count("Mining stopped"), 1u);
  EXPECT_TRUE(assigner_->stopped);
  EXPECT_FALSE(workerPool_->IsContinuousMining());
}

}  // namespace
}  // namespace korvane::miner
