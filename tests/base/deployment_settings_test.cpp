/*
 * Exercises LoadDeploymentSettings against JSON files written into a fresh temporary folder:
 * defaults for a missing file, every key read back, refusal of bad values, the rule tying a
 * listener beyond loopback to a status token, and refusal of files open to group or others. Each
 * test writes one settings file through the fixture's Write helper, loads it by path and inspects
 * either the settings or the error's Text().
 */
#include "base/deployment_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace korvane::base {
namespace {

using std::filesystem::perms;
using namespace std::chrono_literals;

// 128 characters long, a length the loader accepts for both secrets; the refusal cases below show
// a 127-character value failing.
const std::string kSecret(128, 'S');

class DeploymentSettingsTest : public ::testing::Test {
 protected:
  // Writes deployment.json with mode 0600 unless told otherwise, so every test but the permission
  // one passes the file-mode check, and returns the path LoadDeploymentSettings takes.
  std::string Write(const std::string& content, perms mode = perms::owner_read | perms::owner_write) {
    return dir_.WriteFile("deployment.json", content, mode).string();
  }
  testing::TempDir dir_;
};

TEST_F(DeploymentSettingsTest, MissingFileGivesDefaults) {
  // The path names a file never written; a missing file still yields a value, not an error.
  auto settings = LoadDeploymentSettings((dir_ / "deployment.json").string());
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(settings->solver_download_url.starts_with("https://"));
  EXPECT_TRUE(settings->assignment_base_url.ends_with("/functions/v1/korvane-pool"));
  EXPECT_TRUE(settings->layer1_secret.empty());
  EXPECT_EQ(settings->solver_sandbox, SolverSandbox::Strict);
  EXPECT_TRUE(settings->solver_sandbox_paths.empty());
  EXPECT_EQ(settings->timings.checkin_interval, 10s);
  EXPECT_EQ(settings->timings.assignment_check_interval, 5min);
}

TEST_F(DeploymentSettingsTest, ReadsEveryKey) {
  dir_.WriteFile("certs/ca.pem", "pem");
  const std::string digest(64, 'A');
  // The digest is written as 64 uppercase characters; the check on solver_sha256 below expects it
  // back lowercased.
  auto settings = LoadDeploymentSettings(Write(R"x({
    "solver_download_url": "https://127.0.0.1:8443/korvaned",
    "assignment_base_url": "https://localhost/functions/v1/korvane-pool",
    "solver_sha256": {"vesk2-solver-avx2": ")x" + digest + R"x("},
    "layer1_secret": ")x" + kSecret + R"x(",
    "pool_shared_secret": ")x" + kSecret + R"x(",
    "pool_nonce_label": "`E+qMxYc9(k%)",
    "ca_file": "certs/ca.pem",
    "metrics_listen": "127.0.0.1:9464",
    "status_token": "t0ken-t0ken-t0ken-t0ken-t0ken-t0",
    "solver_sandbox": "off",
    "solver_sandbox_paths": ["/opt/rocm", "/srv/solver data"],
    "solver_sandbox_env": ["http_proxy", "HSA_*"],
    "solver_user": "gpu-solver",
    "timings_ms": {"checkin_interval": 50, "drain_limit": 200, "pool_request_timeout": 700}
  })x"));
  // The streamed error text is only evaluated when the assertion fails, the one case in which
  // error() holds a value.
  ASSERT_TRUE(settings.has_value()) << settings.error().Text();
  EXPECT_EQ(settings->solver_download_url, "https://127.0.0.1:8443/korvaned");
  EXPECT_EQ(settings->solver_sha256.at("vesk2-solver-avx2"), std::string(64, 'a'));
  EXPECT_EQ(settings->pool_nonce_label, "`E+qMxYc9(k%)");
  // A relative ca_file is resolved against the settings file's folder, here dir_, not against the
  // working directory.
  EXPECT_EQ(settings->ca_file, (dir_ / "certs/ca.pem").string());
  EXPECT_EQ(settings->metrics_listen, "127.0.0.1:9464");
  EXPECT_EQ(settings->status_token, "t0ken-t0ken-t0ken-t0ken-t0ken-t0");
  EXPECT_EQ(settings->solver_sandbox, SolverSandbox::Off);
  EXPECT_EQ(settings->solver_sandbox_paths, (std::vector<std::string>{"/opt/rocm", "/srv/solver data"}));
  EXPECT_EQ(settings->solver_sandbox_env, (std::vector<std::string>{"http_proxy", "HSA_*"}));
  EXPECT_EQ(settings->solver_user, "gpu-solver");
  EXPECT_EQ(settings->timings.checkin_interval, 50ms);
  EXPECT_EQ(settings->timings.drain_limit, 200ms);
  EXPECT_EQ(settings->timings.pool_request_timeout, 700ms);
  // status_interval is absent from timings_ms, so it keeps its 30 s default while the listed keys
  // take their millisecond values.
  EXPECT_EQ(settings->timings.status_interval, 30s);
}

TEST_F(DeploymentSettingsTest, RefusesBadValuesWithoutEchoingThem) {
  // Every bad value carries the marker QQQQ, so finding it in an error text would mean the loader
  // echoed the value; dropping the first character of this 128-character string leaves 127.
  const std::string secret_like = std::string(127, 'Q') + "Z";
  // Each pair is file content and a fragment the error must contain: timings must be positive
  // whole numbers, unknown timing keys are named by dotted path, a 41-character token with a space
  // fails like a 31-character one, and element faults in the two sandbox lists share the "must be
  // an array" wording.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"layer1_secret": ")" + secret_like.substr(1) + R"("})", "layer1_secret"},
      {R"({"pool_shared_secret": ")" + secret_like + "\\u00e9" + R"("})", "pool_shared_secret"},
      {R"({"pool_nonce_label": "QQQQQQQQQQQQQQ"})", "pool_nonce_label"},
      {R"({"solver_download_url": "http://host/korvaned"})", "solver_download_url"},
      {R"({"solver_download_url": "https://host/korvaned/x"})", "solver_download_url"},
      {R"({"assignment_base_url": "https://host/functions/v1"})", "assignment_base_url"},
      {R"({"solver_sha256": {"x": "QQQQ"}})", "solver_sha256"},
      {R"({"timings_ms": {"checkin_interval": 0}})", "timings_ms.checkin_interval"},
      {R"({"timings_ms": {"checkin_interval": -5}})", "timings_ms.checkin_interval"},
      {R"({"timings_ms": {"checkin_interval": 1.5}})", "timings_ms.checkin_interval"},
      {R"({"timings_ms": {"bogus": 1}})", "timings_ms.bogus"},
      {R"({"ca_file": "missing.pem"})", "ca_file"},
      {R"({"metrics_listen": "QQQQ:9464"})", "metrics_listen"},
      {R"({"metrics_listen": 9464})", "metrics_listen"},
      {R"({"status_token": ")" + std::string(31, 'Q') + R"("})", "status_token: must be at least 32"},
      {R"({"status_token": ")" + std::string(20, 'Q') + " " + std::string(20, 'Q') + R"("})",
       "status_token: must be at least 32"},
      {R"({"status_token": 12345678901234567890123456789012345})", "status_token: must be a string"},
      {R"({"solver_sandbox": "QQQQ"})", R"(solver_sandbox: must be "strict" or "off")"},
      {R"({"solver_sandbox": false})", "solver_sandbox: must be a string"},
      {R"({"solver_sandbox_paths": "/QQQQ"})", "solver_sandbox_paths: must be an array"},
      {R"({"solver_sandbox_paths": ["QQQQ/relative"]})", "solver_sandbox_paths: must be an array"},
      {R"({"solver_sandbox_paths": ["/QQQQ\u0000/x"]})", "solver_sandbox_paths: must be an array"},
      {R"({"solver_sandbox_env": "QQQQ"})", "solver_sandbox_env: must be an array"},
      {R"({"solver_sandbox_env": ["QQQQ=1"]})", "solver_sandbox_env: must be an array"},
      {R"({"solver_sandbox_env": ["*"]})", "solver_sandbox_env: must be an array"},
      {R"({"solver_sandbox_env": ["QQQQ*X"]})", "solver_sandbox_env: must be an array"},
      {R"({"solver_sandbox_env": ["9QQQQ"]})", "solver_sandbox_env: must be an array"},
      {R"({"solver_user": "QQQQ/../root"})", "solver_user: must be a user name"},
      {R"({"solver_user": "-QQQQ"})", "solver_user: must be a user name"},
      {R"({"solver_user": ""})", "solver_user: must be a user name"},
      {R"({"pool_secret": "QQQQ"})", "pool_secret: unknown key"},
      {R"({"layer1_secret": "QQQQ)", "not a valid JSON object"},
      {R"(["QQQQ"])", "not a valid JSON object"},
  };
  for (const auto& [content, expected] : cases) {
    // Write overwrites the same deployment.json each round, so each case loads only its own
    // content.
    auto settings = LoadDeploymentSettings(Write(content));
    ASSERT_FALSE(settings.has_value()) << content;
    const std::string& text = settings.error().Text();
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_EQ(text.find("QQQQ"), std::string::npos) << text;
  }
}

TEST_F(DeploymentSettingsTest, AListenerBeyondLoopbackNeedsAStatusToken) {
  // Exactly 32 characters, the shortest length the status_token check accepts according to the
  // refusal cases.
  const std::string token = std::string(32, 'T');
  struct Case {
    std::string address;
    bool withToken;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1:9464", false, true},  {"127.9.8.7:9464", false, true},
      {"[::1]:9464", false, true},      {"0.0.0.0:9464", false, false},
      {"192.0.2.7:9464", false, false}, {"[::]:9464", false, false},
      {"[::ffff:127.0.0.1]:9464", false, false},
      {"0.0.0.0:9464", true, true},     {"[::]:9464", true, true},
  };
  for (const auto& c : cases) {
    // Adds the token as a second member only when the case asks for it, leaving a one-member
    // object otherwise.
    const std::string tokenMember = c.withToken ? R"(, "status_token": ")" + token + R"(")" : "";
    auto settings =
        LoadDeploymentSettings(Write(R"({"metrics_listen": ")" + c.address + R"(")" + tokenMember + "}"));
    EXPECT_EQ(settings.has_value(), c.accepted) << c.address;
    if (!settings) {
      EXPECT_NE(settings.error().Text().find("metrics_listen: an address other than loopback"),
                std::string::npos)
          << settings.error().Text();
    }
  }
}

TEST_F(DeploymentSettingsTest, RefusesFilesOthersCanRead) {
  // Each of these bits added alone to owner read and write is enough to refuse the file with "0600
  // required", even though its content "{}" is otherwise valid.
  for (perms extra : {perms::group_read, perms::others_read, perms::group_write}) {
    auto settings = LoadDeploymentSettings(Write("{}", perms::owner_read | perms::owner_write | extra));
    ASSERT_FALSE(settings.has_value());
    EXPECT_NE(settings.error().Text().find("0600 required"), std::string::npos) << settings.error().Text();
  }
}

}  // namespace
}  // namespace korvane::base
