// Node assignment seen from outside: the node refusing the worker, the
// assignment service refusing it for a while, and no service at all.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

#include "e2e/end_to_end_test.hpp"
#include "support/temp_dir.hpp"

namespace korvane::e2e {
namespace {

// A port on 127.0.0.1 that refuses connections for as long as the object
// lives: bound, so no other test can take it, but not listening.
class RefusingPort {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. Since listen
  // is never called, connections to it are refused.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that only one object closes the descriptor.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The pool refuses the worker as not trainer. The miner must log the refusal as a warning, force a
// restart and exit with status 0.
TEST_F(EndToEndTest, NotTrainerRefusalRequestsRecoveryAndARestart) {
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM, {"--not-trainer", "1"});
  StartMiner({}, ReplayOnce("pool_share"));

  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
  // Each later Await is given the index found before it, so the messages must appear in this
  // order.
  const size_t refused = Await(
      miner_log_, MessageIs("🔄 Node is not trainer - recovery mode and restart required"));
  EXPECT_EQ(miner_log_.Records()[refused]["level"], "warning");
  const size_t triggered = Await(
      miner_log_,
      MessageIs("🔄 not_trainer error - node assignment changed detected - triggering immediate restart"),
      refused);
  // Without epochs in the refusal the restart goes from one below to one
  // above the current epoch.
  const size_t forced = Await(
      miner_log_,
      MessageIs("🔄 Forcing restart due to not_trainer error - node assignment changed: 299 → 301"),
      triggered);
  const size_t restart = Await(
      miner_log_,
      MessageIs("🔄 Epoch changed: 299 → 301 - restarting process for clean state"), forced);
  Await(miner_log_, MessageIs("Miner stopped"), restart);

  const auto judged = pool_log_.Matching(MessageIs("Solution judged"));
  ASSERT_EQ(judged.size(), 1u);
  // The pool judged exactly one solution, with the not_trainer verdict.
  EXPECT_EQ(judged[0]["verdict"], "not_trainer");
}

TEST_F(EndToEndTest, ComplianceLostPausesMiningAndRestoredResumesIt) {
  nlohmann::json timings = ShortTimings();
  timings["assignment_check_interval"] = 300;
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM, {}, timings);
  StartMiner();
  const size_t mining = Await(miner_log_, MessageIs("Continuous mining started on 1 workers"));

  // From here the pool refuses assignment until restore-assignment is sent. After three failures
  // the miner pauses mining.
  pool_->Control("refuse-assignment");
  const size_t lost = Await(
      miner_log_, MessageIs("🔴 Assignment compliance lost after 3 failures - mining paused"),
      mining);
  const size_t failed = Await(
      miner_log_,
      MessageStartsWith("🔴 Mining compliance check failed: assignment not compliant: Too many "
                        "consecutive failures ("),
      lost);
  const Record warning = miner_log_.Records()[failed];
  EXPECT_EQ(warning["level"], "warning");
  // The failure count inside the parentheses varies, so only the two ends of the text are matched.
  EXPECT_TRUE(warning["msg"].get<std::string>().ends_with("/3): Assignment Rejected")) << warning;
  const size_t paused = Await(
      miner_log_, MessageIs("Continuous mining paused - waiting for assignment compliance..."),
      failed);

  pool_->Control("restore-assignment");
  const size_t restored = Await(
      miner_log_, MessageIs("🟢 Assignment compliance restored - mining can resume"), paused);
  const size_t resumed = Await(
      miner_log_, MessageIs("🟢 Assignment compliance restored - resuming continuous mining"),
      restored);
  Await(miner_log_, MessageIs("Continuous mining started on 1 workers"), resumed);

  // SIGTERM stops the miner with status 0.
  SignalMiner(SIGTERM);
  EXPECT_EQ(AwaitMinerExit().exit_code, 0);
}

TEST_F(EndToEndTest, UnreachableAssignmentServiceEndsWithStatusOneAfterTheRetries) {
  StartPool(KORVANE_REPLAY_SOLVER_PROGRAM);
  const auto settings_file = MinerDir() / "deployment.json";
  // The miner's settings are edited so the assignment service points at a port that refuses
  // connections. The pool is left running.
  nlohmann::json settings = nlohmann::json::parse(testing::ReadFile(settings_file));
  // Kept alive until the test ends, so the port stays bound and keeps refusing.
  const RefusingPort port;
  settings["assignment_base_url"] =
      fmt::format("https://127.0.0.1:{}/functions/v1/korvane-pool", port.Port());
  dir_.WriteFile("miner/deployment.json", settings.dump());
  StartMiner();

  // The miner gives up after its retries and exits with status 1. It logs at least three
  // connection errors and then the failure messages in order.
  EXPECT_EQ(AwaitMinerExit().exit_code, 1);
  const auto checks =
      miner_log_.Matching(MessageStartsWith("⚠️ Assignment check failed (Connection Error): "));
  EXPECT_GE(checks.size(), 3u);
  const size_t gave_up = Await(
      miner_log_, MessageIs("Initial assignment failed after maximum retries. Notifying waiters."));
  const size_t failed =
      Await(miner_log_, MessageStartsWith("Failed to get initial node assignment: "), gave_up);
  const size_t error = Await(miner_log_, MessageStartsWith("Miner error: "), failed);
  const size_t stopping = Await(miner_log_, MessageIs("Miner failed, stopping..."), error);
  const size_t exited = Await(miner_log_, MessageStartsWith("Miner exited with error: "), stopping);
  EXPECT_EQ(miner_log_.Records()[exited]["level"], "error");
  // The failure path never logs Miner stopped.
  EXPECT_TRUE(miner_log_.Matching(MessageIs("Miner stopped")).empty());
  // The pool itself was never reached.
  EXPECT_EQ(pool_->State()["workers"], 0);
}

}  // namespace
}  // namespace korvane::e2e
