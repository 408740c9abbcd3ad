/*
 * Tests the solver program's parsing of command-line arguments and environment variables.
 * ParseProgramOptions takes the arguments and an environment lookup, so the tests supply variables
 * from a map instead of the process environment. It returns either the options or an error whose
 * text is compared exactly. ReadSeed reads the job seed from SOL_SEED through the same kind of
 * lookup.
 */
#include "common/program_options.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace korvane::solverprogram {
namespace {

// When error is non-empty, the parse must fail with exactly that text, and the other fields are
// not checked.
struct Case {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  int64_t timeout_ms;
  bool verbose;
  std::string error;
};

TEST(ProgramOptionsTest, ArgumentsWinOverVariablesAndBadInputIsRefused) {
  // The defaults are a 30000 ms time-out and verbose off, and an argument beats its variable (900
  // over 700). SOLVER_VERBOSE turns verbose on for "true" but not for "1".
  const std::vector<Case> cases = {
      {{}, {}, 30000, false, ""},
      {{"--timeout", "1500", "--verbose", "--benchmark", "--no-hugepages"}, {}, 1500, true, ""},
      {{}, {{"SOLVER_TIMEOUT_MS", "700"}, {"SOLVER_VERBOSE", "true"}}, 700, true, ""},
      {{"--timeout", "900"}, {{"SOLVER_TIMEOUT_MS", "700"}}, 900, false, ""},
      {{}, {{"SOLVER_VERBOSE", "1"}}, 30000, false, ""},
      {{"--timeout"}, {}, 0, false, "--timeout needs a value in milliseconds"},
      {{"--timeout", "0"},
       {},
       0,
       false,
       "invalid time-out \"0\" for --timeout: want a positive number of milliseconds"},
      {{},
       {{"SOLVER_TIMEOUT_MS", "soon"}},
       0,
       false,
       "invalid time-out \"soon\" for SOLVER_TIMEOUT_MS: want a positive number of milliseconds"},
      {{"--gpu-ids", "0"},
       {},
       0,
       false,
       "--gpu-ids is not supported: this solver is a CPU build without GPU support"},
      {{"--turbo"}, {}, 0, false, "unknown argument \"--turbo\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Returns nullptr for an unset name; the returned pointer stays valid only as long as c.env
    // does.
    auto options = ParseProgramOptions(c.args, [&](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    if (!c.error.empty()) {
      ASSERT_FALSE(options.has_value());
      EXPECT_EQ(options.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(options.has_value()) << options.error().Text();
    EXPECT_EQ(options->timeout_ms, c.timeout_ms);
    EXPECT_EQ(options->verbose, c.verbose);
  }
}

// Captures env by reference, so the map must outlive every call of the returned lookup. A
// temporary map passed in the same full expression as the call that uses it lasts long enough.
EnvironmentLookup Environment(const std::map<std::string, std::string>& env) {
  return [&env](const char* name) -> const char* {
    auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  };
}

TEST(ProgramOptionsTest, AGpuBuildTakesTheGpuIdsTextUnchanged) {
  const std::map<std::string, std::string> none;
  const std::vector<std::string> args = {"--gpu-ids", "0,2", "--timeout", "50"};
  // Only with GpuIdsOption::kAccepted is --gpu-ids taken, and its text is kept as given rather
  // than split.
  auto options = ParseProgramOptions(args, Environment(none), GpuIdsOption::kAccepted);
  ASSERT_TRUE(options.has_value()) << options.error().Text();
  EXPECT_EQ(options->gpu_ids, "0,2");
  EXPECT_EQ(options->timeout_ms, 50);

  // A missing value and an empty value are refused with the same message.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--gpu-ids"}, std::vector<std::string>{"--gpu-ids", ""}}) {
    auto refused = ParseProgramOptions(bad, Environment(none), GpuIdsOption::kAccepted);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), "--gpu-ids needs a list of device numbers, e.g. 0,2");
  }
}

TEST(ProgramOptionsTest, TheSeedIs480HexDigitsInEitherCase) {
  // 480 hex digits decode to 240 bytes, and each pair of 'A' digits is 0xaa.
  const std::string upper(480, 'A');
  auto seed = ReadSeed(Environment({{"SOL_SEED", upper}}));
  ASSERT_TRUE(seed.has_value()) << seed.error().Text();
  EXPECT_EQ((*seed)[0], 0xaa);
  // Byte 239 is the last one.
  EXPECT_EQ((*seed)[239], 0xaa);

  const std::map<std::string, std::string> bad[] = {
      {}, {{"SOL_SEED", std::string(478, 'a')}}, {{"SOL_SEED", std::string(479, 'a') + "g"}}};
  for (const auto& env : bad) {
    auto refused = ReadSeed(Environment(env));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(),
              env.empty() ? "SOL_SEED is not set" : "SOL_SEED must be 480 hex digits");
  }
}

}  // namespace
}  // namespace korvane::solverprogram
