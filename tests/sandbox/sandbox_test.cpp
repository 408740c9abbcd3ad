// A sandboxed child against the real kernel: what it may reach, and what the
// same script reaches without the sandbox.
#include "sandbox/sandbox.hpp"
#include "sandbox/seccomp_filter.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/unique_fd.hpp"
#include "sandbox/child_confinement.hpp"
#include "sandbox/confined_run.hpp"
#include "support/temp_dir.hpp"

namespace korvane::sandbox {
namespace {

using base::ChildExit;
using base::ChildProcess;

// Passing std::nullopt runs the script with no sandbox; the tests give the same script text to
// both runs, so any difference in outcome comes from the policy alone.
ChildExit RunScript(const std::string& script, const std::optional<SandboxPolicy>& sandbox) {
  return RunConfined("/bin/bash", {"-c", script}, sandbox);
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layers_ = ProbeSandboxLayers();
    // Both Landlock and seccomp must be present, since Policy() copies the probed ABI and turns
    // seccomp on; with either missing the comparisons below would not hold.
    if (layers_.landlockAbi == 0 || !layers_.seccomp) GTEST_SKIP() << "kernel lacks a sandbox layer";
    // The secret file is listed in no part of Policy(). The granted file has no trailing newline,
    // which is why the granted-paths test expects "granted contentnew".
    dir_.WriteFile("secret/deployment.json", "pool secret");
    dir_.WriteFile("granted/existing", "granted content");
  }

  // /dev is read-write because the scripts redirect to /dev/null; without it even the
  // unsandboxed-looking steps of a script would fail inside the sandbox.
  SandboxPolicy Policy() const {
    return SandboxPolicy{.landlockAbi = layers_.landlockAbi,
                         .seccomp = true,
                         .readExecute = {"/usr", "/lib", "/lib64", "/bin", "/etc", "/proc"},
                         .readOnly = {},
                         .readWrite = {(dir_ / "granted").string(), "/dev"}};
  }

  SandboxLayers layers_;
  testing::TempDir dir_;
};

// A TCP listener on loopback; connections wait in its backlog.
class Listener {
 public:
  // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname reads
  // back the chosen port. EXPECT is used because a constructor cannot return early on failure.
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    // With a backlog of 8, bash's connect completes without the listener ever calling accept.
    EXPECT_EQ(::listen(fd_.Get(), 8), 0);
    EXPECT_EQ(::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  int Port() const { return port_; }

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

// Each script is followed by " && echo through", so "through" is printed only if the probe step
// succeeded. Without the sandbox that line must appear; with it the script must exit non-zero and
// print nothing.
TEST_F(SandboxTest, EachProbeSucceedsWithoutTheSandboxAndFailsInIt) {
  const std::string secret = (dir_ / "secret" / "deployment.json").string();
  const Listener listener;
  struct Case {
    std::string name;
    std::string script;  // exits 0 when the probe got through
  };
  const Case cases[] = {
      {"read a file outside", "cat " + secret + " > /dev/null"},
      {"write a file outside", "echo x > " + (dir_ / "secret" / "planted").string()},
      {"connect to a local listener", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.Port())},
      {"open the parent's memory", "exec 3</proc/$PPID/mem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildExit open = RunScript(c.script + " && echo through", std::nullopt);
    const ChildExit closed = RunScript(c.script + " && echo through", Policy());
    EXPECT_EQ(open.output, "through\n") << open.errors;
    EXPECT_NE(closed.exit_code, 0) << closed.errors;
    EXPECT_EQ(closed.output, "");
  }
}

TEST_F(SandboxTest, WhatThePolicyGrantsStaysOpen) {
  const std::string granted = (dir_ / "granted").string();
  // Traced: cat prints "granted content", echo writes "new\n" to made, cat prints it, and ls
  // prints "/dev/null\n". Together that gives "granted contentnew\n/dev/null\n".
  const ChildExit exit = RunScript("cat " + granted + "/existing && echo new > " + granted +
                                       "/made && cat " + granted + "/made && ls /dev/null",
                                   Policy());
  EXPECT_EQ(exit.exit_code, 0) << exit.errors;
  EXPECT_EQ(exit.output, "granted contentnew\n/dev/null\n");
}

TEST_F(SandboxTest, APolicyThatCannotBeEnteredFailsTheStartNamingTheStep) {
  SandboxPolicy policy = Policy();
  // Landlock takes no rule on a namespace file: the layer cannot be entered,
  // and the program must then not run at all, confined or not.
  policy.readOnly.push_back("/proc/self/ns/net");
  // Start must refuse rather than run /bin/true; its error text names the Landlock step.
  auto child = ChildProcess::Start({.program = "/bin/true", .confinement = ChildConfinement(policy)});
  ASSERT_FALSE(child.has_value());
  EXPECT_TRUE(child.error().Text().starts_with("fork/exec /bin/true: sandbox: landlock"))
      << child.error().Text();
  // Nor with a filter that is not one.
  auto unfiltered = ChildProcess::Start({.program = "/bin/true", .confinement = {"seccomp=00"}});
  ASSERT_FALSE(unfiltered.has_value());
  EXPECT_EQ(unfiltered.error().Text(), "fork/exec /bin/true: sandbox: bad seccomp filter in sandbox policy");
  auto unloadable = ChildProcess::Start({.program = "/bin/true", .confinement = {"seccomp=" + std::string(8, 'x')}});
  ASSERT_FALSE(unloadable.has_value());
  EXPECT_EQ(unloadable.error().Text(), "fork/exec /bin/true: sandbox: seccomp load: Invalid argument");
}

TEST(SandboxLayersTest, DescribeNamesWhatEachAbiCovers) {
  // ABI 4 and up adds network and ABI 7 adds signals; a true third field adds namespaces, and
  // nothing enabled gives an empty string.
  EXPECT_EQ(DescribeSandboxLayers({7, true}), "landlock ABI 7 (files, network, signals), seccomp");
  EXPECT_EQ(DescribeSandboxLayers({4, true}), "landlock ABI 4 (files, network), seccomp");
  EXPECT_EQ(DescribeSandboxLayers({3, false}), "landlock ABI 3 (files)");
  EXPECT_EQ(DescribeSandboxLayers({0, true}), "seccomp");
  EXPECT_EQ(DescribeSandboxLayers({0, false}), "");
  EXPECT_EQ(DescribeSandboxLayers({0, true, true}), "namespaces (mount, network, IPC, PID), seccomp");
}

TEST(SandboxPolicyTest, TravelsToTheChildUnchanged) {
  const SandboxPolicy policy{.landlockAbi = 6, .seccomp = true, .readExecute = {"/usr", "/a b"},
                             .readOnly = {"/etc/x=y"}, .readWrite = {"/dev"}, .nest = 4321};
  auto decoded = DecodeSandboxPolicy(EncodeSandboxPolicy(policy));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->landlockAbi, 6);
  EXPECT_TRUE(decoded->seccomp);
  // The child gets the filter compiled, once, by the process that starts it.
  ASSERT_TRUE(CompiledSeccompFilter());
  EXPECT_FALSE(decoded->seccompProgram.empty());
  EXPECT_EQ(decoded->seccompProgram, *CompiledSeccompFilter());
  EXPECT_EQ(decoded->readExecute, policy.readExecute);
  EXPECT_EQ(decoded->readOnly, policy.readOnly);
  EXPECT_EQ(decoded->readWrite, policy.readWrite);
  EXPECT_EQ(decoded->nest, 4321);
  // Decoding fails for a zero nest, a non-numeric landlock value, seccomp=zz, and a bare path with
  // no key.
  EXPECT_FALSE(DecodeSandboxPolicy({"nest=0"}));
  EXPECT_FALSE(DecodeSandboxPolicy({"landlock=x"}));
  EXPECT_FALSE(DecodeSandboxPolicy({"seccomp=zz"}));
  EXPECT_FALSE(DecodeSandboxPolicy({"/usr"}));
}

}  // namespace
}  // namespace korvane::sandbox
