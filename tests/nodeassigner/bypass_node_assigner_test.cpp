/*
 * Drives the bypass assigner, which returns a URL given at construction instead of asking an
 * assignment service. One test runs every call with a URL set and checks the exact log sequence.
 * The other shows that without a URL the queries fail with distinct texts, while recovery and stop
 * still succeed.
 */
#include "nodeassigner/bypass_node_assigner.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace korvane::nodeassigner {
namespace {

TEST(BypassNodeAssignerTest, HandsOutTheConfiguredURL) {
  testing::LogCapture logs;
  auto assigner = NewBypassNodeAssigner("https://node.example:8443");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();  // never waited on: a done context changes nothing

  ASSERT_TRUE(assigner->Start(ctx).has_value());
  auto initial = assigner->WaitForInitialAssignment(ctx);
  ASSERT_TRUE(initial.has_value());
  EXPECT_EQ(*initial, "https://node.example:8443");
  // Forcing recovery succeeds and changes nothing, since the compliance check that follows still
  // returns the same URL.
  EXPECT_TRUE(assigner->ForceRecoveryMode("not_trainer error from node").has_value());
  auto compliant = assigner->ValidateMiningCompliance();
  ASSERT_TRUE(compliant.has_value());
  EXPECT_EQ(*compliant, "https://node.example:8443");
  EXPECT_EQ(assigner->GetNodeURL(), "https://node.example:8443");
  EXPECT_TRUE(assigner->IsAssignmentValid());
  EXPECT_TRUE(assigner->ForceComplianceCheck().has_value());
  EXPECT_TRUE(assigner->Stop().has_value());

  // Only three lines are logged across all these calls, and the stop line is at debug level.
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{
                "🎯 Bypass NodeAssigner initialized with direct URL: https://node.example:8443",
                "🎯 Bypass mode - using direct URL: https://node.example:8443",
                "Bypass NodeAssigner stopped"}));
  EXPECT_EQ(logs.WithMessage("Bypass NodeAssigner stopped")[0]["level"], "debug");
}

// Start both fails and logs at error level. Each later query has its own error text, GetNodeURL
// returns the empty string and the assignment counts as invalid.
TEST(BypassNodeAssignerTest, WithoutURLEveryQueryFails) {
  testing::LogCapture logs;
  auto assigner = NewBypassNodeAssigner("");
  auto ctx = base::Context::Background();

  auto started = assigner->Start(ctx);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().Text(), "no direct node URL configured");
  EXPECT_EQ(logs.WithMessage("❌ Bypass NodeAssigner started but no direct node URL configured")
                .at(0)["level"],
            "error");

  auto initial = assigner->WaitForInitialAssignment(ctx);
  ASSERT_FALSE(initial.has_value());
  EXPECT_EQ(initial.error().Text(),
            "bypass node assigner initialized but no direct node URL configured");
  auto compliant = assigner->ValidateMiningCompliance();
  ASSERT_FALSE(compliant.has_value());
  EXPECT_EQ(compliant.error().Text(), "no direct node URL configured for bypass mode");
  EXPECT_EQ(assigner->GetNodeURL(), "");
  EXPECT_FALSE(assigner->IsAssignmentValid());
  EXPECT_TRUE(assigner->ForceRecoveryMode("any").has_value());
  EXPECT_TRUE(assigner->Stop().has_value());
}

}  // namespace
}  // namespace korvane::nodeassigner
