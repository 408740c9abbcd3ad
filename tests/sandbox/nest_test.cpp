// Runs in a nest against the real kernel: what exists for them, that they
// share the nest's namespaces, and that the relay keeps the run's exit and
// signals as a plain child's.
#include "sandbox/nest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "base/pidfd.hpp"
#include "base/prepared_child.hpp"
#include "crypto/hex.hpp"
#include "sandbox/child_confinement.hpp"
#include "sandbox/confined_run.hpp"
#include "sandbox/device_nodes.hpp"
#include "sandbox/sandbox.hpp"
#include "support/eventually.hpp"
#include "support/process_table.hpp"
#include "support/temp_dir.hpp"
#include "support/unix_listener.hpp"

namespace korvane::sandbox {
namespace {

namespace fs = std::filesystem;

std::string Link(const std::string& path) {
  std::error_code error;
  return fs::read_symlink(path, error).string();
}

// The host's /proc folders of the processes in `namespaceLink`'s PID namespace.
std::vector<fs::path> ProcessesIn(const std::string& namespaceLink) {
  std::vector<fs::path> processes;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (std::all_of(name.begin(), name.end(), ::isdigit) && Link(entry.path() / "ns" / "pid") == namespaceLink) {
      processes.push_back(entry.path());
    }
  }
  return processes;
}

// The line of a process's status that starts with `field`.
std::string StatusLine(const fs::path& process, const std::string& field) {
  std::ifstream status(process / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return line;
  }
  return {};
}

bool Ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

class NestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const SandboxLayers layers = ProbeSandboxLayers();
    if (layers.landlockAbi == 0 || !layers.seccomp) GTEST_SKIP() << "kernel lacks a sandbox layer";
    dir_.WriteFile("granted/existing", "granted content");
    dir_.WriteFile("hidden/file", "host content");
    dir_.WriteFile("read-only/file", "host content");
    policy_ = SandboxPolicy{.landlockAbi = layers.landlockAbi,
                            .seccomp = true,
                            .readExecute = {"/usr", "/lib", "/lib64", "/bin", "/proc", SANDBOX_PROBE_PATH},
                            .readOnly = {"/etc", (dir_ / "read-only").string()},
                            .readWrite = SolverDeviceNodes()};
    policy_.readWrite.push_back((dir_ / "granted").string());
    auto nest = StartNest(policy_);
    ASSERT_TRUE(nest.has_value()) << nest.error().Text();
    nest_ = std::move(*nest);
    policy_.nest = nest_->Pid();
  }

  // The nest without Landlock and seccomp, to show what it does alone.
  SandboxPolicy NamespacesAlone() const {
    SandboxPolicy policy = policy_;
    policy.landlockAbi = 0;
    policy.seccomp = false;
    return policy;
  }

  std::string InNest(const std::string& script) {
    const base::ChildExit exit = RunConfined("/bin/bash", {"-c", script}, policy_);
    EXPECT_EQ(exit.exit_code, 0) << exit.errors;
    return exit.output;
  }

  testing::TempDir dir_;
  SandboxPolicy policy_;
  std::unique_ptr<base::ChildProcess> nest_;
};

// What a name tells (that it exists) is no secret to Landlock, which rules
// on opening; in the nest only the grants have names.
TEST_F(NestTest, NothingButTheGrantsExists) {
  const testing::UnixListener bus(dir_ / "hidden" / "bus.sock");
  const fs::path shared = fmt::format("/dev/shm/korvane-nest-test-{}", ::getpid());
  std::ofstream(shared) << "host content";
  struct Case {
    std::string path;
    bool inNest;
  };
  const Case cases[] = {
      {(dir_ / "granted" / "existing").string(), true},
      {"/dev/null", true},
      {(dir_ / "hidden" / "file").string(), false},  // the host's /tmp
      {shared.string(), false},
      {"/dev/kmsg", false},
      {"/dev/loop-control", false},
      {"/run", false},
  };
  std::string script;
  std::string inNest;
  std::string onHost;
  for (const auto& c : cases) {
    script += fmt::format("test -e {0} && echo {0} || echo no {0}\n", c.path);
    inNest += (c.inNest ? "" : "no ") + c.path + "\n";
    onHost += c.path + "\n";
  }
  EXPECT_EQ(InNest(script), inNest);
  SandboxPolicy withoutNest = policy_;
  withoutNest.nest.reset();
  EXPECT_EQ(RunConfined("/bin/bash", {"-c", script}, withoutNest).output, onHost);
  fs::remove(shared);

  EXPECT_EQ(InNest("tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' '"), "lo\n");
  const std::string socket = (dir_ / "hidden" / "bus.sock").string();
  EXPECT_EQ(Probe({"connect-unix", socket}, policy_), "ENOENT");
  EXPECT_EQ(Probe({"connect-unix", socket}, withoutNest), "ok");
  // An abstract Unix socket belongs to a network namespace: the host's are
  // out of reach from the nest's, whatever else confines the run.
  const std::string abstract = fmt::format("@korvane-nest-test-{}", ::getpid());
  const testing::UnixListener abstractListener(abstract);
  SandboxPolicy namespacesAlone = NamespacesAlone();
  EXPECT_EQ(Probe({"connect-unix", abstract}, namespacesAlone), "ECONNREFUSED");
  namespacesAlone.nest.reset();
  EXPECT_EQ(Probe({"connect-unix", abstract}, namespacesAlone), "ok");
  // The processes in view: the nest's init and this shell, which is not the
  // init, never the host's.
  EXPECT_EQ(InNest(R"(n=(/proc/[0-9]*); [ "${n[*]}" = "/proc/1 /proc/$$" ] && [ $$ != 1 ] && echo alone)"),
            "alone\n");
}

// Run by ctest sandbox_nest_where_proc_is_covered: an ordinary user's nest
// in a mount namespace whose /proc has a covered folder, where the kernel
// refuses the nest a /proc of its own. The nest is made all the same, its
// /proc a copy of the host's as this user sees it (the cover included).
TEST_F(NestTest, WhereAFreshProcIsRefusedTheRunsSeeACopy) {
  if (std::getenv("KORVANE_TEST_PROC_COVERED") == nullptr) GTEST_SKIP() << "run by with_proc_covered.sh";
  // In a /proc of the nest's own, a process's ID there is its ID here.
  EXPECT_EQ(InNest(R"sh([ "$(readlink /proc/self)" != "$$" ] && echo copy)sh"), "copy\n");
  EXPECT_EQ(InNest("ls -A /proc/sys | wc -l"), "0\n");
  EXPECT_EQ(InNest("readlink /proc/self/exe"), "/usr/bin/readlink\n");
  EXPECT_EQ(InNest("tail -n +3 /proc/self/net/dev | cut -d: -f1 | tr -d ' '"), "lo\n");
}

// A grant read-only is a read-only mount, even for a run Landlock does not
// confine; one read-write stays writable.
TEST_F(NestTest, ReadOnlyGrantsAreReadOnlyMounts) {
  const std::string readOnly = (dir_ / "read-only" / "file").string();
  const base::ChildExit refused = RunConfined("/bin/bash", {"-c", "echo x > " + readOnly}, NamespacesAlone());
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.errors.find("Read-only file system"), std::string::npos) << refused.errors;
  EXPECT_EQ(testing::ReadFile(readOnly), "host content");
  const std::string writable = (dir_ / "granted" / "existing").string();
  EXPECT_EQ(RunConfined("/bin/bash", {"-c", "echo x > " + writable}, NamespacesAlone()).exit_code, 0);
  EXPECT_EQ(testing::ReadFile(writable), "x\n");
}

TEST_F(NestTest, RunsShareTheNestsNamespacesAndItsProcessesEndWithIt) {
  const std::string script = "readlink /proc/self/ns/mnt /proc/self/ns/net /proc/self/ns/ipc /proc/self/ns/pid";
  const std::string first = InNest(script);
  EXPECT_EQ(InNest(script), first);
  const std::string nestPid = first.substr(first.rfind("pid:"), first.size() - first.rfind("pid:") - 1);
  EXPECT_NE(nestPid, Link("/proc/self/ns/pid"));
  EXPECT_EQ(first.find(Link("/proc/self/ns/mnt")), std::string::npos);
  // A process that outlives its run, as a device host does, lives on in the
  // nest for later runs, and ends with it.
  EXPECT_EQ(InNest("setsid sleep 600 </dev/null >/dev/null 2>&1 & echo started"), "started\n");
  EXPECT_EQ(ProcessesIn(nestPid).size(), 2u);  // the init and the sleeper
  // Neither the init nor the nest's holder keeps a capability.
  std::vector<fs::path> held = {fmt::format("/proc/{}", nest_->Pid())};
  for (const fs::path& process : ProcessesIn(nestPid)) {
    if (StatusLine(process, "NSpid:").ends_with("\t1")) held.push_back(process);
  }
  ASSERT_EQ(held.size(), 2u);
  for (const fs::path& process : held) {
    SCOPED_TRACE(process);
    EXPECT_EQ(StatusLine(process, "CapEff:"), "CapEff:\t0000000000000000");
    EXPECT_EQ(StatusLine(process, "CapBnd:"), "CapBnd:\t0000000000000000");
  }
  nest_.reset();
  EXPECT_TRUE(testing::Eventually([&] { return ProcessesIn(nestPid).empty(); }, std::chrono::seconds(20)));
}

// A nest whose holder has ended, its ID taken by a process that holds none:
// the run fails to start rather than run in that process's namespaces.
TEST_F(NestTest, ARunWhoseNestIsGoneFailsToStart) {
  SandboxPolicy gone = policy_;
  gone.nest = ::getpid();
  auto child = base::ChildProcess::Start({.program = "/bin/true", .confinement = ChildConfinement(gone)});
  ASSERT_FALSE(child.has_value());
  EXPECT_NE(child.error().Text().find("sandbox: the nest is gone"), std::string::npos) << child.error().Text();
}

TEST_F(NestTest, TheRunEndsAsItsProgramDoes) {
  EXPECT_EQ(RunConfined("/bin/bash", {"-c", "exit 7"}, policy_).exit_code, 7);
  const fs::path ready = dir_ / "granted" / "ready";
  auto child = base::ChildProcess::Start(
      {.program = "/bin/bash",
       .args = {"-c", "trap 'exit 42' TERM; touch " + ready.string() + "; sleep 600 & wait"},
       .confinement = ChildConfinement(policy_)});
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  ASSERT_TRUE(testing::Eventually([&] { return fs::exists(ready); }));
  // The relay passes SIGTERM on to the program, which decides how it ends.
  (*child)->Signal(SIGTERM);
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  auto outcome = (*child)->Wait(ctx);
  cancel();
  ASSERT_TRUE(outcome && outcome->has_value());
  EXPECT_EQ((*outcome)->exit_code, 42);
}

// A run from a start prepared during the run before it (the GPU solver's
// runs) is confined exactly as one started at once: the same nest, user,
// capabilities, filter and files.
TEST_F(NestTest, ARunFromAPreparedStartIsConfinedAsOneStartedAtOnce) {
  SandboxPolicy policy = policy_;
  if (::geteuid() == 0) policy.identity = Identity{.uid = 65534, .gid = 65534};
  const std::string title = "nest-test-prepared";
  const std::string script =
      "readlink /proc/self/ns/pid; id -u; id -g; grep -E '^(NoNewPrivs|Seccomp|CapEff|CapBnd):' /proc/self/status; "
      "test -e " + (dir_ / "hidden" / "file").string() + " && echo visible || echo hidden";
  const base::ChildProcessOptions options{.program = "/bin/bash",
                                          .args = {"-c", script},
                                          .env = base::CurrentEnvironment(),
                                          .confinement = ChildConfinement(policy),
                                          .title = title};
  std::string startedAtOnce;
  std::string startedPrepared;
  // A thread of its own, whose end takes the last prepared start along.
  std::thread([&] {
    for (std::string* output : {&startedAtOnce, &startedPrepared}) {
      const std::vector<pid_t> waiting = testing::DescendantsOf(::getpid());
      auto child = base::StartAndPrepareNext(options);
      ASSERT_TRUE(child.has_value()) << child.error().Text();
      const bool prepared = std::find(waiting.begin(), waiting.end(), (*child)->Pid()) != waiting.end();
      EXPECT_EQ(prepared, output == &startedPrepared);
      auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
      auto outcome = (*child)->Wait(ctx);
      cancel();
      ASSERT_TRUE(outcome && outcome->has_value());
      EXPECT_EQ((*outcome)->exit_code, 0) << (*outcome)->errors;
      *output = (*outcome)->output;
    }
  }).join();
  EXPECT_EQ(startedPrepared, startedAtOnce);
  EXPECT_TRUE(startedPrepared.starts_with(Link(fmt::format("/proc/{}/ns/pid_for_children", nest_->Pid())) + "\n"))
      << startedPrepared;
  EXPECT_TRUE(startedPrepared.ends_with("hidden\n")) << startedPrepared;
}

// Whatever the run becomes (for a miner run by root, another user, a change
// that clears the kernel's parent-death request), it ends when the process
// that started it is killed, in the nest and out of it.
TEST_F(NestTest, ARunEndsWithTheProcessThatStartedIt) {
  for (const bool inNest : {true, false}) {
    SCOPED_TRACE(inNest ? "in the nest" : "without the nest");
    SandboxPolicy policy = policy_;
    if (!inNest) policy.nest.reset();
    if (::geteuid() == 0) policy.identity = Identity{.uid = 65534, .gid = 65534};
    const fs::path pidFile = dir_ / (inNest ? "nest.pid" : "plain.pid");
    const std::vector<std::string> entries = EncodeSandboxPolicy(policy);
    std::vector<std::string> args = {pidFile.string(), std::to_string(entries.size())};
    for (const std::string& entry : entries) args.push_back(crypto::EncodeHex(base::AsBytes(entry)));
    args.insert(args.end(), {"/bin/sleep", "600"});
    auto holder = base::ChildProcess::Start({.program = HOLD_CONFINED_PATH, .args = args});
    ASSERT_TRUE(holder.has_value()) << holder.error().Text();
    ASSERT_TRUE(testing::Eventually([&] { return fs::exists(pidFile); }, std::chrono::seconds(60)));
    pid_t started = 0;
    std::ifstream(pidFile) >> started;
    // In the nest the program is the child of the process started.
    pid_t program = started;
    if (inNest) {
      ASSERT_TRUE(testing::Eventually([&] { return (program = testing::ChildOf(started)) > 0; }));
    }
    const int pidfd = ::pidfd_open(program, 0);
    ASSERT_GE(pidfd, 0);
    ASSERT_EQ(testing::ReadFile(fmt::format("/proc/{}/comm", program)), "sleep\n");

    (*holder)->Signal(SIGKILL);
    EXPECT_TRUE(testing::Eventually([&] { return Ended(pidfd); }, std::chrono::seconds(30)));
    ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
  }
}

}  // namespace
}  // namespace korvane::sandbox
