/*
 * Tests config::Load, which fills a configuration record from command-line options first, then
 * environment variables, then defaults, and then validates it. Load returns the record together
 * with an optional error, so a failed validation still hands back what was read. The fixture
 * clears every variable in kVariables, sets HOME to a fixed path so defaults built from HOME are
 * predictable, and restores the saved values afterwards. Debug parsing, the default miner folder
 * and the pool and OPTIMIZE_FOR rules are each checked on their own.
 */
#include "config/config.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace korvane::config {
namespace {

const char* const kVariables[] = {"NODE_URL",    "POOL_ID",      "POOL_NAME", "MINERFOLDER",
                                  "EXTERNAL_SOLVER_PATH", "LOG_PATH", "WORKER_NAME",
                                  "MINER_NAME",  "THREADS",      "OPTIMIZE_FOR", "GPU_IDS",
                                  "DEBUG",       "HOME"};

// Runs each test with the miner's variables cleared and restores them after.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // Only variables that were set are saved, so TearDown leaves unset the ones that were unset
      // before.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    // HOME is set after the clearing loop so the default miner folder has a known base.
    setenv("HOME", "/home/ana", 1);
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ConfigTest, DefaultsWithNothingGiven) {
  auto [config, error] = Load({});
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(config.LogPath, "logs");
  EXPECT_EQ(config.WorkerName, "worker1");
  EXPECT_EQ(config.MinerName, "miner1");
  EXPECT_EQ(config.Threads, "AUTO");
  EXPECT_EQ(config.OptimizeFor, "avx2");
  EXPECT_FALSE(config.Debug);
  EXPECT_EQ(config.MinerFolder, "/home/ana/.cache/korvaned/miner");
  // The concatenation is empty only if every one of these fields is empty, so this checks that
  // none of them has a default.
  EXPECT_EQ(config.NodeURL + config.PoolID + config.PoolName + config.ExternalSolverPath + config.GPUIDs, "");
}

TEST_F(ConfigTest, CommandLineOverEnvironmentOverDefault) {
  setenv("WORKER_NAME", "a", 1);
  setenv("MINER_NAME", " spaced ", 1);
  EXPECT_EQ(Load({"--worker", "b"}).config.WorkerName, "b");
  EXPECT_EQ(Load({"--worker="}).config.WorkerName, "a");  // empty on the command line: not given
  EXPECT_EQ(Load({}).config.MinerName, " spaced ");         // environment taken as it is
  EXPECT_EQ(Load({"--threads", "abc"}).config.Threads, "abc");  // checked later, by the worker pool
  EXPECT_FALSE(Load({"--threads", "abc"}).error.has_value());
}

TEST_F(ConfigTest, DebugSources) {
  struct Case {
    const char* environment;  // null: unset
    std::vector<std::string> args;
    bool debug;
  };
  // In the last two cases --debug is either taken as the value of --worker or comes after the
  // plain argument run, which ends option parsing, so Debug stays false.
  const Case cases[] = {
      {" On ", {}, true},      {"TRUE", {}, true},  {"yes", {}, true},
      {"2", {}, false},        {"off", {}, false},  {"", {}, false},
      {"true", {"--debug=false"}, false},
      {nullptr, {"--debug"}, true},
      {nullptr, {"--worker", "--debug"}, false},
      {nullptr, {"run", "--debug"}, false},
  };
  for (const auto& c : cases) {
    if (c.environment) setenv("DEBUG", c.environment, 1); else unsetenv("DEBUG");
    EXPECT_EQ(Load(c.args).config.Debug, c.debug) << (c.environment ? c.environment : "unset");
  }
}

TEST_F(ConfigTest, DefaultMinerFolderFollowsHome) {
  // HOME is normalised, dropping doubled slashes, "." and "..". An empty or unset HOME falls back
  // to a folder under /tmp, which keeps a trailing slash, unlike the HOME-based paths.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/.cache/korvaned/miner"},
      {"/home/ana/", "/home/ana/.cache/korvaned/miner"},
      {"/home//ana/./x/..", "/home/ana/.cache/korvaned/miner"},
      {"", "/tmp/korvaned/miner/"},
  };
  for (const auto& [home, folder] : cases) {
    setenv("HOME", home, 1);
    EXPECT_EQ(getDefaultMinerFolder(), folder) << home;
  }
  unsetenv("HOME");
  EXPECT_EQ(getDefaultMinerFolder(), "/tmp/korvaned/miner/");
}

TEST_F(ConfigTest, ValidationRulesInOrder) {
  setenv("POOL_ID", "id", 1);
  // Both pool settings are given here, one from the environment and one from the command line. The
  // pool error is the one reported even though "arm" is also an invalid target, so the pool rule
  // is checked before the target rule.
  auto both = Load({"--pool-name", "n", "--optimize-for", "arm"});
  ASSERT_TRUE(both.error.has_value());
  EXPECT_EQ(both.error->Text(),
            "config validation error: PoolID/PoolName: POOL_ID and POOL_NAME are mutually exclusive");
  ASSERT_NE(both.error->As<ValidationError>(), nullptr);
  EXPECT_EQ(both.error->As<ValidationError>()->Field, "PoolID/PoolName");
  EXPECT_EQ(both.config.PoolName, "n");  // the filled record comes back with the error

  unsetenv("POOL_ID");
  // Targets are matched case-sensitively and without trimming, unlike DEBUG, which accepts " On ".
  for (const char* target : {"AVX2", "arm", " avx2"}) {
    setenv("OPTIMIZE_FOR", target, 1);
    auto result = Load({});
    ASSERT_TRUE(result.error.has_value()) << target;
    EXPECT_EQ(result.error->Text(),
              "config validation error: OPTIMIZE_FOR: must be one of: x86, cuda, avx2, avx512");
  }
  for (const char* target : {"x86", "cuda", "avx2", "avx512"}) {
    setenv("OPTIMIZE_FOR", target, 1);
    EXPECT_FALSE(Load({}).error.has_value()) << target;
  }
}

TEST(ParseDebugFlagTest, AcceptedLiterals) {
  for (const char* yes : {"1", "on", "yes", "true", " TRUE\t", "On"}) EXPECT_TRUE(parseDebugFlag(yes)) << yes;
  // Only 1, on, yes and true count as true, in any letter case and with surrounding white space.
  // Short forms such as y and t do not, and neither does any other number.
  for (const char* no : {"0", "off", "", "no", "2", "y", "t"}) EXPECT_FALSE(parseDebugFlag(no)) << no;
}

}  // namespace
}  // namespace korvane::config
