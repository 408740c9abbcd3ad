#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/http_client.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace korvane::localpool {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using Args = std::vector<std::string>;

// The built korvane-localpool with `args`, its standard output and error
// going to files in `folder`.
class Program {
 public:
  Program(const Args& args, const testing::TempDir& folder)
      : out_(folder / "stdout"), err_(folder / "stderr") {
    std::vector<std::string> argv = {KORVANE_LOCALPOOL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed =
        posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  }

  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  void Signal(int signal) const { ::kill(pid_, signal); }

  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Output() const { return ReadFile(out_); }
  std::string Errors() const { return ReadFile(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = 0;
};

TEST(ProgramTest, BadOptionsEndWithStatusTwoAndAHint) {
  testing::TempDir dir;
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"--state-dir", "s"}, "korvane-localpool: --miner-dir is required"},
      {{"--state-dir", "s", "--miner-dir", "m", "--bogus"}, "unknown option --bogus"},
      {{"--state-dir", "s", "--miner-dir", "m", "--epoch", "soon"}, "invalid value for --epoch"},
  };
  for (const auto& c : cases) {
    Program program(c.args, dir);
    EXPECT_EQ(program.Wait(), 2);
    EXPECT_NE(program.Errors().find(c.error), std::string::npos) << program.Errors();
    EXPECT_NE(program.Errors().find("--help"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists("s"));
}

TEST(ProgramTest, HelpPrintsTheOptions) {
  testing::TempDir dir;
  Program program({"--help"}, dir);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_NE(program.Output().find("--miner-dir DIR"), std::string::npos);
}

TEST(ProgramTest, AFailedStartEndsWithStatusOne) {
  testing::TempDir dir;
  Program program({"--state-dir", (dir / "state").string(), "--miner-dir", (dir / "miner").string(),
                   "--solver", (dir / "missing").string()},
                  dir);
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_NE(program.Errors().find("failed to load solver file"), std::string::npos)
      << program.Errors();
}

TEST(ProgramTest, ServesUntilSigtermThenRemovesItsReadyFile) {
  testing::TempDir dir;
  const auto ready_file = dir / "ready.json";
  const auto log_file = dir / "pool.log";
  Program program({"--state-dir", (dir / "state").string(), "--miner-dir", (dir / "miner").string(),
                   "--ready-file", ready_file.string(), "--log-file", log_file.string()},
                  dir);
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(ready_file) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(ready_file)) << program.Errors();
  const auto ready = nlohmann::json::parse(ReadFile(ready_file));

  base::HttpClient client({.ca_file = ready["ca_file"].get<std::string>()});
  auto epoch = client.Do(base::Context::Background(),
                         {.method = "GET",
                          .url = ready["pool_url"].get<std::string>() + "/api/mining/epoch",
                          .headers = {},
                          .body = std::nullopt});
  ASSERT_TRUE(epoch) << epoch.error().Text();
  EXPECT_EQ(nlohmann::json::parse(epoch->body)["current_epoch"], 300);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(ready_file));
  const std::string log = ReadFile(log_file);
  EXPECT_NE(log.find("\"msg\":\"Local pool ready\""), std::string::npos);
  EXPECT_NE(log.find("\"msg\":\"Local pool stopped\""), std::string::npos);
  EXPECT_EQ(log.find(ready["control_token"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace korvane::localpool
