// The change of user a miner run by root gives each solver, against the real
// kernel: the probe has root's powers without it and none within it, and
// the secret reaches it only through the descriptor handed over.
#include "sandbox/identity.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sandbox/confined_run.hpp"
#include "sandbox/secret_descriptor.hpp"
#include "support/temp_dir.hpp"

namespace korvane::sandbox {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;
constexpr gid_t kGpuGroup = 44;

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root changes its user";
  }

  SandboxPolicy Policy() const {
    return SandboxPolicy{.identity = Identity{.uid = kUser, .gid = kGroup, .groups = {kGpuGroup}}};
  }
};

TEST_F(IdentityTest, TheProgramRunsAsTheUserWithNoCapabilityAndNoWayBack) {
  EXPECT_EQ(Probe({"become-root"}, std::nullopt), "ok");
  EXPECT_EQ(Probe({"become-root"}, Policy()), "EPERM");
  EXPECT_EQ(Probe({"identity"}, Policy()),
            "uid 65534 gid 65534 groups 44\n"
            "CapInh:\t0000000000000000\n"
            "CapPrm:\t0000000000000000\n"
            "CapEff:\t0000000000000000\n"
            "CapBnd:\t0000000000000000\n"
            "CapAmb:\t0000000000000000\n"
            "securebits 0xeb");
}

// The program and the secret lie in a folder only root may enter; the
// program still runs, and reads the secret through its descriptor only.
TEST_F(IdentityTest, TheSecretReachesTheUserOnlyThroughItsDescriptor) {
  testing::TempDir dir;
  const fs::path secret = dir.WriteFile("private/settings.json", "{\"layer1_secret\": \"s\"}");
  fs::permissions(dir / "private", fs::perms::owner_all);
  const fs::path probe = dir / "private" / "sandbox_probe";
  fs::copy_file(SANDBOX_PROBE_PATH, probe);
  SandboxPolicy policy = Policy();
  policy.secretFile = secret.string();

  EXPECT_EQ(RunConfined(probe.string(), {"contents", kSecretDescriptorPath}, policy).output,
            "{\"layer1_secret\": \"s\"}");
  EXPECT_EQ(RunConfined(probe.string(), {"read", secret.string()}, policy).output, "EACCES\n");
  // Private as the file it came from, which readers of secrets check.
  EXPECT_EQ(RunConfined(probe.string(), {"mode", kSecretDescriptorPath}, policy).output, "0400\n");
  EXPECT_EQ(RunConfined(probe.string(), {"descriptors"}, policy).output, "0 1 2 4\n");
  EXPECT_EQ(RunConfined(probe.string(), {"descriptors"}, Policy()).output, "0 1 2\n");
}

}  // namespace
}  // namespace korvane::sandbox
