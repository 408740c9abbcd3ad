/*
 * Checks that RequiredSimdLevel gives the instruction set each optimisation target needs, and that
 * WarnIfCpuLacksTarget logs exactly one warning, naming the target and the missing level, only
 * when the supplied CPU check rejects that level.
 */
#include "app/target_check.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace korvane::app {
namespace {

using base::SimdLevel;

TEST(TargetCheckTest, NamesTheInstructionSetEachTargetNeeds) {
  EXPECT_EQ(RequiredSimdLevel("avx2"), SimdLevel::kAvx2);
  EXPECT_EQ(RequiredSimdLevel("avx512"), SimdLevel::kAvx512);
  // Targets with no SIMD need give nullopt, so no CPU check applies to them.
  EXPECT_EQ(RequiredSimdLevel("cuda"), std::nullopt);
  EXPECT_EQ(RequiredSimdLevel("x86"), std::nullopt);
}

TEST(TargetCheckTest, WarnsOnlyWhenTheCpuLacksWhatTheTargetNeeds) {
  // Relies on SimdLevel ordering: it simulates a CPU that supports every level up to and including
  // avx2.
  const auto upToAvx2 = [](SimdLevel level) { return level <= SimdLevel::kAvx2; };
  struct Case {
    const char* target;
    bool warned;
  };
  // Only avx512 exceeds the simulated CPU; cuda needs no level, so it gives no record at all.
  for (const auto& c : {Case{"avx2", false}, Case{"avx512", true}, Case{"cuda", false}}) {
    testing::LogCapture log;
    WarnIfCpuLacksTarget(c.target, upToAvx2);
    const auto records = log.Records();
    ASSERT_EQ(records.size(), c.warned ? 1u : 0u) << c.target;
    if (!c.warned) continue;
    EXPECT_EQ(records[0]["level"], "warning");
    EXPECT_EQ(records[0]["optimize_for"], c.target);
    EXPECT_EQ(records[0]["required_instruction_set"], "avx512");
    EXPECT_NE(records[0]["msg"].get<std::string>().find("this CPU lacks"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane::app
