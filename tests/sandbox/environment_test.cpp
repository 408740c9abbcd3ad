#include "sandbox/environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::sandbox {
namespace {

using Texts = std::vector<std::string>;

TEST(EnvironmentTest, KeepsOnlyWhatTheChoiceNamesWithItsValuesSetOver) {
  const Texts miner = {"PATH=/usr/bin",       "AWS_SECRET_ACCESS_KEY=key", "HOME=/root",
                       "POCL_DEVICES=cpu",    "POCLX=no",                  "LC_ALL=C",
                       "https_proxy=http://user:password@proxy", "PATHS=no", "=odd", "noequals"};
  const EnvironmentChoice choice{.kept = {"PATH", "POCL_*", "LC_*", "HOME"},
                                 .set = {{"HOME", "/miner/solver-home"}}};
  EXPECT_EQ(ChooseEnvironment(miner, choice),
            (Texts{"PATH=/usr/bin", "HOME=/miner/solver-home", "POCL_DEVICES=cpu", "LC_ALL=C"}));
}

// A value set over the miner's must win whichever definition of the name a
// program reads, and one the miner lacks is still set.
TEST(EnvironmentTest, ASetValueReplacesEveryDefinitionAndIsAddedWhenAbsent) {
  const EnvironmentChoice choice{.kept = {"HOME", "TZ"}, .set = {{"HOME", "/private"}}};
  EXPECT_EQ(ChooseEnvironment({"HOME=/root", "TZ=UTC", "HOME=/elsewhere", "TZ=CET"}, choice),
            (Texts{"HOME=/private", "TZ=UTC"}));
  EXPECT_EQ(ChooseEnvironment({"TZ=UTC"}, choice), (Texts{"TZ=UTC", "HOME=/private"}));
}

TEST(EnvironmentTest, PatternsMatchWholeNamesOrBeginnings) {
  struct Case {
    const char* name;
    bool matches;
  };
  const Texts patterns = {"CUDA_VISIBLE_DEVICES", "KORVANE_*"};
  for (const Case& c : {Case{"CUDA_VISIBLE_DEVICES", true}, Case{"CUDA_VISIBLE_DEVICES_X", false},
                        Case{"CUDA", false}, Case{"KORVANE_", true}, Case{"KORVANE_OPENCL_CACHE_DIR", true},
                        Case{"KORVANE", false}, Case{"korvane_x", false}}) {
    EXPECT_EQ(VariableMatches(c.name, patterns), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace korvane::sandbox
