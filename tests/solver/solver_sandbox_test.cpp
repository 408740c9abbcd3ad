// The policy the miner gives its solver, against the real kernel: a probe
// in the solver's place reaches what a solver needs and none of the host's
// secrets, devices or shared folders, as root and as an ordinary user.
#include "solver/solver_sandbox.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sandbox/confined_run.hpp"
#include "sandbox/landlock.hpp"
#include "sandbox/secret_descriptor.hpp"
#include "support/temp_dir.hpp"
#include "support/unix_listener.hpp"

namespace korvane::solver {
namespace {

namespace fs = std::filesystem;

class SolverSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layers_ = sandbox::ProbeSandboxLayers();
    if (layers_.landlockAbi == 0 || !layers_.seccomp) GTEST_SKIP() << "kernel lacks a sandbox layer";
    sandbox_ = SetUp(false);
    ASSERT_TRUE(sandbox_.has_value());
    policy_ = sandbox_->RunPolicy();
  }

  std::optional<SolverSandbox> SetUp(bool minerIsRoot, const std::string& optimizeFor = "avx2") {
    base::DeploymentSettings settings = base::DefaultDeploymentSettings();
    settings.layer1_secret = std::string(128, 'k');
    return SetUpSolverSandbox(settings, {.minerFolder = dir_.Path().string(),
                                         .solverPath = SANDBOX_PROBE_PATH,
                                         .optimizeFor = optimizeFor,
                                         .environment = {{"HOME", dir_.Path().string()}},
                                         .layers = layers_,
                                         .minerIsRoot = minerIsRoot});
  }

  sandbox::SandboxLayers layers_;
  testing::TempDir dir_;
  // Holds the namespaces the policy's runs enter, where the kernel allows them.
  std::optional<SolverSandbox> sandbox_;
  sandbox::SandboxPolicy policy_;
};

// Shut: refused, or, in the solver's namespaces, not there at all.
bool Shut(const std::string& outcome) { return outcome == "EACCES" || outcome == "ENOENT"; }

struct Door {
  std::vector<std::string> probe;
  // Whether an ordinary user gets through without the sandbox; root gets
  // through every door.
  bool openToOrdinaryUser;
};

TEST_F(SolverSandboxTest, HostSecretsDevicesAndSharedFoldersStayShut) {
  const std::vector<Door> doors = {
      {{"read", "/etc/shadow"}, false},
      {{"read", "/etc/ssh"}, true},
      {{"read", "/dev/kmsg"}, false},
      {{"write", "/dev/loop-control"}, false},
      {{"read", "/dev/loop0"}, false},
      {{"create", "/dev/shm/planted-by-the-solver"}, true},
      {{"read", "/tmp"}, true},
      {{"socket-netlink"}, true},
      {{"socket-vsock"}, true},
  };
  for (const auto& user : sandbox::ProbeUsers()) {
    for (const Door& door : doors) {
      const bool creates = door.probe[0] == "create";
      if (door.probe.size() > 1 && !creates && !fs::exists(door.probe[1])) continue;
      SCOPED_TRACE(door.probe.back() + (user ? " as an ordinary user" : " as this test's user"));
      const std::string outside = sandbox::Probe(door.probe, std::nullopt, user);
      if (creates) fs::remove(door.probe[1]);
      const std::string inside = sandbox::Probe(door.probe, policy_, user);
      if ((!user && ::geteuid() == 0) || door.openToOrdinaryUser) {
        EXPECT_EQ(outside, "ok");
      }
      EXPECT_TRUE(Shut(inside)) << inside;
    }
  }
}

TEST_F(SolverSandboxTest, WhatASolverNeedsStaysOpen) {
  const fs::path home = dir_ / kSolverHomeFolder;
  for (const auto& user : sandbox::ProbeUsers()) {
    for (const std::vector<std::string>& probe :
         std::vector<std::vector<std::string>>{{"read", "/etc/passwd"}, {"read", "/etc/ld.so.cache"},
                                               {"write", "/dev/null"}, {"read", "/dev/urandom"},
                                               {"socket-unix"}}) {
      SCOPED_TRACE(probe.back());
      EXPECT_EQ(sandbox::Probe(probe, policy_, user), "ok");
    }
  }
  EXPECT_EQ(sandbox::Probe({"create", (home / "cache").string()}, policy_), "ok");
}

// A named socket outside the granted folders: the solver's private mount
// namespace hides it; without one, from the Landlock ABI that reaches Unix
// sockets on, connecting is refused, and before it nothing stops it.
TEST_F(SolverSandboxTest, NamedSocketsOutsideTheGrantsAreRefusedWhereLandlockReachesThem) {
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  const testing::UnixListener bus(outside / "bus");
  EXPECT_EQ(sandbox::Probe({"connect-unix", (outside / "bus").string()}, std::nullopt), "ok");
  const std::string inside = sandbox::Probe({"connect-unix", (outside / "bus").string()}, policy_);
  const char* expected = layers_.landlockAbi >= sandbox::kFirstUnixSocketAbi ? "EACCES" : "ok";
  EXPECT_EQ(inside, policy_.nest ? "ENOENT" : expected);
}

}  // namespace
}  // namespace korvane::solver

namespace korvane::solver {
namespace {

// A miner run by root: its solver runs as another user with no capability,
// gets the layer-1 secret through its descriptor, and writes in its home and
// in the caches the miner makes there for the GPU solver.
TEST_F(SolverSandboxTest, ASolverOfAMinerRunByRootRunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "the miner is not root";
  // A miner folder other users may pass through, as the package's is.
  fs::permissions(dir_.Path(), fs::perms(0755));
  const auto sandbox = SetUp(true, "cuda");
  ASSERT_TRUE(sandbox.has_value());
  const sandbox::SandboxPolicy policy = sandbox->RunPolicy();
  ASSERT_TRUE(sandbox->policy.identity.has_value());
  EXPECT_NE(sandbox->policy.identity->uid, 0u);
  EXPECT_EQ(sandbox->settingsFile, sandbox::kSecretDescriptorPath);

  const std::string identity = sandbox::Probe({"identity"}, policy);
  EXPECT_TRUE(identity.starts_with(fmt::format("uid {} ", sandbox->policy.identity->uid))) << identity;
  EXPECT_NE(identity.find("CapEff:\t0000000000000000"), std::string::npos) << identity;
  EXPECT_EQ(sandbox::Probe({"contents", sandbox::kSecretDescriptorPath}, policy),
            nlohmann::json({{"layer1_secret", std::string(128, 'k')}}).dump());
  EXPECT_EQ(sandbox::Probe({"read", (dir_ / "solver-deployment.json").string()}, policy), "EACCES");
  EXPECT_TRUE(Shut(sandbox::Probe({"read", "/etc/shadow"}, policy)));
  const fs::path home = dir_ / kSolverHomeFolder;
  for (const fs::path& file : {home / "file", home / ".cache" / "pocl" / "file"}) {
    EXPECT_EQ(sandbox::Probe({"create", file.string()}, policy), "ok") << file;
  }
}

}  // namespace
}  // namespace korvane::solver
