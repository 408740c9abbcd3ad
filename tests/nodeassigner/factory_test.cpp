/*
 * Covers the factory that picks a node assigner from configuration. A configured node URL yields
 * the bypass assigner. Otherwise a standard assigner is built from DefaultAssignmentConfig, which
 * takes its base URL, CA file and timings from the deployment settings. The assignment-mode test
 * then starts that assigner against a FakeAssignmentService and checks the single request it
 * sends.
 */
#include "nodeassigner/factory.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_assignment_service.hpp"
#include "nodeassigner/assignment_config.hpp"
#include "nodeassigner/bypass_node_assigner.hpp"
#include "nodeassigner/standard_node_assigner.hpp"
#include "support/log_capture.hpp"

namespace korvane::nodeassigner {
namespace {

using namespace std::chrono_literals;
using testing::FakeAssignmentService;

// Fixes the worker and miner names, so only the node URL and the pool choice vary between tests
// and encoded bodies stay predictable.
config::Config Configured(std::string nodeURL, std::string poolID, std::string poolName) {
  config::Config cfg;
  cfg.NodeURL = std::move(nodeURL);
  cfg.PoolID = std::move(poolID);
  cfg.PoolName = std::move(poolName);
  cfg.WorkerName = "rig-1";
  cfg.MinerName = "alice";
  return cfg;
}

// The first half pins the defaults: /assign, a 30 s timeout, a 5 min check, a 1 min recovery
// interval and three failures. The second half shows chrono durations becoming integer
// milliseconds, for example 250ms becoming CheckIntervalMS 250.
TEST(DefaultAssignmentConfigTest, TakesLocationAndTimingsFromTheDeployment) {
  const auto defaults = DefaultAssignmentConfig(base::DefaultDeploymentSettings());
  EXPECT_EQ(defaults.AssignmentBaseURL, base::DefaultDeploymentSettings().assignment_base_url);
  EXPECT_EQ(defaults.AssignmentPath, "/assign");
  EXPECT_EQ(defaults.RequestTimeoutMS, 30000);
  EXPECT_EQ(defaults.CheckIntervalMS, 300000);
  EXPECT_EQ(defaults.RecoveryCheckIntervalMS, 60000);
  EXPECT_EQ(defaults.MaxAssignmentFailures, 3);
  EXPECT_EQ(defaults.WorkerPK, "");
  EXPECT_EQ(defaults.PoolID, "");

  auto settings = base::DefaultDeploymentSettings();
  settings.assignment_base_url = "https://assign.test/functions/v1/korvane-pool";
  settings.ca_file = "/etc/korvane/ca.pem";
  settings.timings.assignment_check_interval = 250ms;
  settings.timings.assignment_recovery_interval = 40ms;
  settings.timings.assignment_request_timeout = 1500ms;
  const auto config = DefaultAssignmentConfig(settings);
  EXPECT_EQ(config.AssignmentBaseURL, "https://assign.test/functions/v1/korvane-pool");
  EXPECT_EQ(config.CAFile, "/etc/korvane/ca.pem");
  EXPECT_EQ(config.CheckIntervalMS, 250);
  EXPECT_EQ(config.RecoveryCheckIntervalMS, 40);
  EXPECT_EQ(config.RequestTimeoutMS, 1500);
}

// The node URL is checked first, so a config holding both pool choices, which assignment mode
// refuses, still gets a bypass assigner. The two log lines are the whole output.
TEST(CreateNodeAssignerTest, ConfiguredNodeURLSelectsBypassWhateverThePoolChoice) {
  testing::LogCapture logs;
  auto assigner = CreateNodeAssigner(Configured("https://node.example", "7", "north"), "pk",
                                     base::DefaultDeploymentSettings());
  ASSERT_TRUE(assigner.has_value()) << assigner.error().Text();
  ASSERT_NE(std::dynamic_pointer_cast<BypassNodeAssigner>(*assigner), nullptr);
  EXPECT_EQ((*assigner)->GetNodeURL(), "https://node.example");
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{
                "🎯 Direct node URL configured: https://node.example",
                "   Bypassing assignment system - mining directly to specified node"}));
}

// The refusal comes after the assignment-mode log line, so the pool check runs only once the node
// URL is known to be empty.
TEST(CreateNodeAssignerTest, BothPoolChoicesAreRefused) {
  testing::LogCapture logs;
  auto assigner =
      CreateNodeAssigner(Configured("", "7", "north"), "pk", base::DefaultDeploymentSettings());
  ASSERT_FALSE(assigner.has_value());
  EXPECT_EQ(assigner.error().Text(),
            "both POOL_ID and POOL_NAME specified - only one should be set");
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{"🔄 Node URL not configured - using assignment system"}));
}

// For each pool choice, the standard assigner logs the pool it will use and sends that choice in
// its first request. The pk given to the factory becomes the body's pk.
TEST(CreateNodeAssignerTest, AssignmentModeAsksTheDeploymentsServiceForTheChosenPool) {
  struct Case {
    std::string poolID;
    std::string poolName;
    std::string poolLine;
    std::string body;
  };
  const Case cases[] = {
      {"", "", "  - Pool: Default pool", R"({"pk":"pkZ","worker":"rig-1","miner":"alice"})"},
      {"7", "", "  - Pool: Using pool_id '7'",
       R"({"pk":"pkZ","worker":"rig-1","miner":"alice","pool_id":"7"})"},
      {"", "north", "  - Pool: Using pool_name 'north'",
       R"({"pk":"pkZ","worker":"rig-1","miner":"alice","pool_name":"north"})"},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs(base::LogLevel::Info);
    FakeAssignmentService service(testing::Assigned("https://node.example"));
    auto settings = base::DefaultDeploymentSettings();
    settings.assignment_base_url = service.BaseURL();
    // A one-hour recovery interval keeps recovery checks outside the run time of each case.
    settings.timings.assignment_recovery_interval = 1h;

    auto created = CreateNodeAssigner(Configured("", c.poolID, c.poolName), "pkZ", settings);
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    auto assigner = *created;
    ASSERT_NE(std::dynamic_pointer_cast<StandardNodeAssigner>(assigner), nullptr);
    EXPECT_EQ(logs.Messages(),
              (std::vector<std::string>{"🔄 Node URL not configured - using assignment system",
                                        c.poolLine}));
    // Before Start there is no assignment, so the compliance check fails as pending.
    EXPECT_EQ(assigner->ValidateMiningCompliance().error().Text(),
              "assignment not compliant: Initial assignment pending");

    ASSERT_TRUE(assigner->Start(base::Context::Background()).has_value());
    auto url = assigner->WaitForInitialAssignment(base::Context::Background());
    ASSERT_TRUE(url.has_value()) << url.error().Text();
    EXPECT_EQ(*url, "https://node.example");
    // Exactly one request reaches the service between Start and Stop.
    ASSERT_EQ(service.RequestCount(), 1u);
    EXPECT_EQ(service.Requests()[0].body, c.body);
    EXPECT_TRUE(assigner->Stop().has_value());
  }
}

}  // namespace
}  // namespace korvane::nodeassigner
