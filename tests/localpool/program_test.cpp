/*
 * Runs the built korvane-localpool program as a child process and judges it from outside, by its
 * exit status, its error output, the ready file and the log. Program starts the child when it is
 * constructed, and Wait blocks until the child ends. Each test therefore creates one Program, may
 * signal it, and then waits. Status 2 marks bad options, 1 a failed start, and 0 either help or a
 * stop by SIGTERM.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "base/context.hpp"
#include "base/http_client.hpp"
#include "support/temp_dir.hpp"

namespace korvane::localpool {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using Args = std::vector<std::string>;

// The built korvane-localpool with `args`.
class Program {
 public:
  // Starts the program path compiled in as KORVANE_LOCALPOOL_PROGRAM, with the test's own
  // environment; a failed start throws, so the test fails at once.
  explicit Program(const Args& args) {
    auto child = base::ChildProcess::Start(
        {.program = KORVANE_LOCALPOOL_PROGRAM, .args = args, .env = base::CurrentEnvironment()});
    if (!child) throw std::runtime_error(child.error().Text());
    child_ = std::move(*child);
  }

  void Signal(int signal) const { child_->Signal(signal); }

  // Throws both when waiting fails and when it yields no exit, so a caller that gets a value
  // always gets a ChildExit.
  base::ChildExit Wait() {
    auto outcome = child_->Wait(base::Context::Background());
    if (!outcome || !*outcome) throw std::runtime_error("waiting for korvane-localpool failed");
    return **outcome;
  }

 private:
  std::unique_ptr<base::ChildProcess> child_;
};

TEST(ProgramTest, BadOptionsEndWithStatusTwoAndAHint) {
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"--state-dir", "s"}, "korvane-localpool: --miner-dir is required"},
      {{"--state-dir", "s", "--miner-dir", "m", "--bogus"}, "unknown option --bogus"},
      {{"--state-dir", "s", "--miner-dir", "m", "--epoch", "soon"}, "invalid value for --epoch"},
  };
  for (const auto& c : cases) {
    const base::ChildExit exit = Program(c.args).Wait();
    EXPECT_EQ(exit.exit_code, 2);
    EXPECT_NE(exit.errors.find(c.error), std::string::npos) << exit.errors;
    EXPECT_NE(exit.errors.find("--help"), std::string::npos);
  }
  // The relative folder s must not exist, so bad options end the program before it creates its
  // state folder.
  EXPECT_FALSE(std::filesystem::exists("s"));
}

TEST(ProgramTest, HelpPrintsTheOptions) {
  const base::ChildExit exit = Program({"--help"}).Wait();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.output.find("--miner-dir DIR"), std::string::npos);
}

// A missing solver file passes option parsing but fails at start-up, giving status 1 rather than
// 2.
TEST(ProgramTest, AFailedStartEndsWithStatusOne) {
  testing::TempDir dir;
  const base::ChildExit exit =
      Program({"--state-dir", (dir / "state").string(), "--miner-dir", (dir / "miner").string(),
               "--solver", (dir / "missing").string()})
          .Wait();
  EXPECT_EQ(exit.exit_code, 1);
  EXPECT_NE(exit.errors.find("failed to load solver file"), std::string::npos) << exit.errors;
}

TEST(ProgramTest, ServesUntilSigtermThenRemovesItsReadyFile) {
  testing::TempDir dir;
  const auto ready_file = dir / "ready.json";
  const auto log_file = dir / "pool.log";
  Program program({"--state-dir", (dir / "state").string(), "--miner-dir", (dir / "miner").string(),
                   "--ready-file", ready_file.string(), "--log-file", log_file.string()});
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // Polls every 10 ms for up to 30 seconds, because the ready file appears only once the pool has
  // started.
  while (!std::filesystem::exists(ready_file) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(ready_file));
  const auto ready = nlohmann::json::parse(ReadFile(ready_file));

  // The ready file supplies the CA file to trust and the pool URL, so the client can reach the
  // running pool.
  base::HttpClient client({.ca_file = ready["ca_file"].get<std::string>()});
  auto epoch = client.Do(base::Context::Background(),
                         {.method = "GET",
                          .url = ready["pool_url"].get<std::string>() + "/api/mining/epoch",
                          .headers = {},
                          .body = std::nullopt});
  ASSERT_TRUE(epoch) << epoch.error().Text();
  // 300 is the default first epoch.
  EXPECT_EQ(nlohmann::json::parse(epoch->body)["current_epoch"], 300);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait().exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(ready_file));
  const std::string log = ReadFile(log_file);
  EXPECT_NE(log.find("\"msg\":\"Local pool ready\""), std::string::npos);
  EXPECT_NE(log.find("\"msg\":\"Local pool stopped\""), std::string::npos);
  // The control token from the ready file must not appear anywhere in the log.
  EXPECT_EQ(log.find(ready["control_token"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace korvane::localpool
