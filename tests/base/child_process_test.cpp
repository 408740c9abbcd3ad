/*
 * Starts real programs through ChildProcess and checks the captured output, the exit status or
 * signal, how that ending is described, and exact argument and environment passing. Further tests
 * cover the child's signal state, start failures, output limits, context-bounded waits,
 * destruction, signals to live children and death with the parent. Leak checks compare the entries
 * in /proc/self/fd before and after, and use a non-blocking waitpid on any child to see whether
 * something is left unreaped. Most runs go through RunToEnd, which bounds each wait at 10 seconds.
 */
#include "base/child_process.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/pidfd.hpp"
#include "base/trampoline_location.hpp"
#include "support/temp_dir.hpp"

namespace korvane::base {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

ChildProcessOptions Shell(const std::string& script) {
  // Only this helper passes the current environment; other tests give none, so the child sees
  // exactly what they list.
  return {.program = "/bin/sh", .args = {"-c", script}, .env = CurrentEnvironment()};
}

// Waits for the end of a child, failing the test after 10 seconds.
ChildExit RunToEnd(const ChildProcessOptions& options) {
  auto child = ChildProcess::Start(options);
  EXPECT_TRUE(child.has_value()) << child.error().Text();
  // On a failed start or wait, a default ChildExit is returned, so the caller's comparisons fail
  // instead of reading an empty value.
  if (!child) return {};
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
  auto outcome = (*child)->Wait(ctx);
  cancel();
  EXPECT_TRUE(outcome.has_value()) << "child still running";
  EXPECT_TRUE(outcome && outcome->has_value()) << outcome->error().Text();
  return outcome && *outcome ? **outcome : ChildExit{};
}

// The descriptors open now; the trampoline, which the process keeps open
// from its first child on, is opened first.
size_t OpenDescriptorCount() {
  // Calling TrampolineProgram before listing makes a count taken before any child match a count
  // taken after one.
  EXPECT_TRUE(TrampolineProgram());
  const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

// waitpid returns 0 when children exist but none has ended, and a pid for an ended one; only -1
// with ECHILD means no child of any kind remains.
bool HasUnreapedChildren() { return ::waitpid(-1, nullptr, WNOHANG) >= 0 || errno != ECHILD; }

struct ExitCase {
  std::string script;
  std::string output;
  std::string errors;
  int exit_code;
  int signal;
  std::string description;
};

TEST(ChildProcessTest, CapturesOutputErrorsAndHowTheChildEnded) {
  // Signal deaths report exit_code -1; ulimit -c 0 keeps SIGILL from writing a core file.
  const std::vector<ExitCase> cases = {
      {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3, 0, "exited with status 3"},
      {"exit 0", "", "", 0, 0, "exited with status 0"},
      {"exit 255", "", "", 255, 0, "exited with status 255"},
      {"kill -TERM $$", "", "", -1, SIGTERM, "killed by signal 15 (SIGTERM)"},
      {"printf partial; kill -KILL $$", "partial", "", -1, SIGKILL, "killed by signal 9 (SIGKILL)"},
      {"ulimit -c 0; kill -ILL $$", "", "", -1, SIGILL, "killed by signal 4 (SIGILL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ChildExit exit = RunToEnd(Shell(c.script));
    EXPECT_EQ(exit.output, c.output);
    EXPECT_EQ(exit.errors, c.errors);
    EXPECT_EQ(exit.exit_code, c.exit_code);
    EXPECT_EQ(exit.signal, c.signal);
    EXPECT_EQ(DescribeExit(exit.exit_code, exit.signal), c.description);
    EXPECT_FALSE(exit.output_truncated || exit.errors_truncated);
  }
}

TEST(ChildProcessTest, GivesTheProgramExactlyItsArgumentsAndEnvironment) {
  // cmdline holds the arguments separated by NUL: "/bin/cat" (8+1) plus "/proc/self/cmdline"
  // (18+1) makes 28 bytes, with the program path as argument zero.
  EXPECT_EQ(RunToEnd({.program = "/bin/cat", .args = {"/proc/self/cmdline"}}).output,
            std::string("/bin/cat\0/proc/self/cmdline\0", 28));
  // No shell is involved: $HOME and ;ls stay literal, and the empty argument still yields its own
  // field, giving the trailing "||".
  EXPECT_EQ(
      RunToEnd({.program = "/usr/bin/printf", .args = {"%s|", "a b", "$HOME", ";ls", ""}}).output,
      "a b|$HOME|;ls||");
  EXPECT_EQ(RunToEnd({.program = "/usr/bin/env", .env = {"A=1", "B=two words"}}).output,
            "A=1\nB=two words\n");
}

TEST(ChildProcessTest, StandardInputIsEmpty) {
  // cat reads until end of input, so a standard input left open would hold it until the 10-second
  // limit.
  const ChildExit exit = RunToEnd({.program = "/bin/cat"});
  EXPECT_EQ(exit.output, "");
  EXPECT_EQ(exit.exit_code, 0);
}

// Status lines look like "SigBlk:" followed by a tab and hex digits, and stoull skips the tab; a
// missing field gives all bits set so the caller's check fails too.
uint64_t StatusMask(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(field + ":"))
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << field << " missing";
  return ~0ull;
}

// Signal n is bit n-1, e.g. SIGTERM (15) is bit 14, 0x4000.
uint64_t SignalBit(int signal) { return 1ull << (signal - 1); }

TEST(ChildProcessTest, ChildStartsWithEmptySignalMaskAndDefaultActions) {
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  for (int signal : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&blocked, signal);
  // The parent blocks and ignores signals only around this start, and restores both afterwards, so
  // other tests keep the normal state.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);
  struct sigaction ignore {
  }, previous_int{}, previous_pipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &previous_int);
  sigaction(SIGPIPE, &ignore, &previous_pipe);

  const ChildExit exit = RunToEnd({.program = "/bin/cat", .args = {"/proc/self/status"}});

  sigaction(SIGPIPE, &previous_pipe, nullptr);
  sigaction(SIGINT, &previous_int, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  EXPECT_EQ(StatusMask(exit.output, "SigBlk"), 0u);
  const uint64_t ignored = StatusMask(exit.output, "SigIgn");
  // SIGPIPE was ignored in the parent too, so it must be back to its default in the child.
  for (int signal : {SIGTERM, SIGINT, SIGPIPE}) {
    EXPECT_EQ(ignored & SignalBit(signal), 0u) << "signal " << signal << " ignored";
  }
}

TEST(ChildProcessTest, StartFailuresNameTheProgramAndLeaveNothingBehind) {
  testing::TempDir dir;
  const auto not_executable = dir.WriteFile("plain", "#!/bin/sh\n");
  struct StartCase {
    std::string program;
    std::string reason;
  };
  const std::vector<StartCase> cases = {
      {(dir / "missing").string(), "No such file or directory"},
      {not_executable.string(), "Permission denied"},
      {dir.Path().string(), "Permission denied"},
  };
  const size_t descriptors = OpenDescriptorCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto child = ChildProcess::Start({.program = c.program});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().Text(), "fork/exec " + c.program + ": " + c.reason);
  }
  // A failed start must close every pipe it opened and reap any forked child.
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_FALSE(HasUnreapedChildren());
}

TEST(ChildProcessTest, KeepsOnlyTheLimitOfOversizedOutputWithoutBlockingTheChild) {
  // Filling standard error first would block a reader that waits on standard
  // output alone.
  ChildProcessOptions options =
      Shell("head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; echo end >&2");
  // Each stream keeps at most 1000 bytes; the child writes 3,000,000 to each and still exits 0, so
  // reading goes on past the limit.
  options.output_limit = 1000;
  const ChildExit exit = RunToEnd(options);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(exit.output, std::string(1000, '\0'));
  EXPECT_EQ(exit.errors, std::string(1000, '\0'));
  EXPECT_TRUE(exit.output_truncated);
  EXPECT_TRUE(exit.errors_truncated);
}

TEST(ChildProcessTest, EndsWhenTheChildEndsEvenIfItsOwnChildHoldsThePipes) {
  // The background sleep inherits the pipes and keeps them open for 30 seconds, so Wait must end
  // on the child's exit, not on end of output.
  const ChildExit exit = RunToEnd(Shell("sleep 30 & echo $!"));
  EXPECT_EQ(exit.exit_code, 0);
  ASSERT_FALSE(exit.output.empty());
  ::kill(std::stoi(exit.output), SIGKILL);
}

TEST(ChildProcessTest, WaitGivesNothingWhenTheContextEndsFirst) {
  auto child = ChildProcess::Start({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  // The child keeps running; an empty result means only that the 50 ms context ended first, and
  // the next Wait still gets the real end.
  EXPECT_FALSE((*child)->Wait(ctx).has_value());
  cancel();

  (*child)->Signal(SIGTERM);
  auto outcome = (*child)->Wait(Context::Background());
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  EXPECT_EQ((*outcome)->exit_code, -1);
  EXPECT_EQ((*outcome)->signal, SIGTERM);
  (*child)->Signal(SIGKILL);  // after the end: no effect
  // A finished child can be waited on again and still gives a result.
  EXPECT_TRUE((*child)->Wait(Context::Background()).has_value());
}

TEST(ChildProcessTest, DestroyingARunningChildKillsAndReapsIt) {
  const size_t descriptors = OpenDescriptorCount();
  auto child = ChildProcess::Start({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  // Destroying the handle while sleep runs must kill and reap it and close its pipes.
  child->reset();
  EXPECT_FALSE(HasUnreapedChildren());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(ChildProcessTest, ManyConcurrentRunsLeakNoDescriptorAndNoChild) {
  const size_t descriptors = OpenDescriptorCount();
  // 8 threads each make 4 runs, 32 children in all; tag t*100+run, e.g. thread 3 run 2 is "302"
  // and exits 302 % 7 = 1.
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int run = 0; run < kRunsPerThread; ++run) {
        const std::string tag = std::to_string(t * 100 + run);
        ChildProcessOptions options = Shell("echo $1; echo $1 >&2; exit $(($1 % 7))");
        // "sh" becomes $0 and the tag $1 of the script.
        options.args.insert(options.args.end(), {"sh", tag});
        const ChildExit exit = RunToEnd(options);
        EXPECT_EQ(exit.output, tag + "\n");
        EXPECT_EQ(exit.errors, tag + "\n");
        EXPECT_EQ(exit.exit_code, std::stoi(tag) % 7);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_FALSE(HasUnreapedChildren());
}

TEST(ChildProcessTest, SignalLiveChildrenReachesEveryRunningChild) {
  auto first = ChildProcess::Start({.program = "/bin/sleep", .args = {"30"}});
  auto second = ChildProcess::Start({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Both sleeps are still running, and each must end by SIGTERM.
  SignalLiveChildren(SIGTERM);
  for (auto* child : {&*first, &*second}) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
    auto outcome = (*child)->Wait(ctx);
    cancel();
    ASSERT_TRUE(outcome.has_value() && outcome->has_value());
    EXPECT_EQ((*outcome)->signal, SIGTERM);
  }
}

// True once the process `pid` has ended, within `limit`.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  // ESRCH means the process is already gone, which counts as ended; otherwise the pidfd becomes
  // readable when the process exits.
  const int pidfd = ::pidfd_open(pid, 0);
  if (pidfd < 0) return errno == ESRCH;
  pollfd entry{pidfd, POLLIN, 0};
  const bool ended = ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
  ::close(pidfd);
  return ended;
}

TEST(ChildProcessTest, ChildDiesWithTheProcessThatStartedIt) {
  testing::TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  // The helper writes its own child's pid to the file and then holds; the loop waits up to 10
  // seconds for that file.
  auto holder = ChildProcess::Start(
      {.program = SPAWN_AND_HOLD_PATH, .args = {pid_file.string(), "/bin/sleep", "30"}});
  ASSERT_TRUE(holder.has_value()) << holder.error().Text();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file)) << "the holder never started its child";
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The grandchild must be alive before the holder is killed, or the later check would prove
  // nothing.
  ASSERT_FALSE(EndsWithin(grandchild, 0ms));

  // SIGKILL: no exit hook runs, only the parent-death signal can act.
  (*holder)->Signal(SIGKILL);
  EXPECT_TRUE(EndsWithin(grandchild, 10000ms));
  // Cleans up a grandchild that outlived the check, so a failure leaves no 30-second sleep behind.
  if (!EndsWithin(grandchild, 0ms)) ::kill(grandchild, SIGKILL);
}

}  // namespace
}  // namespace korvane::base
