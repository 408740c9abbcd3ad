/*
 * Tests PreparedChild, which starts a child process ahead of time and keeps it waiting until Run
 * supplies the environment. It also tests StartAndPrepareNext, which runs a command and leaves a
 * child waiting for the next start on the same thread, and Fits, which tells whether a waiting
 * child matches a set of options. The helpers find waiting children by the title each test sets
 * and count open descriptors in /proc/self/fd. They also ask waitpid whether any child remains, so
 * each test can check that nothing is left once a child ends or its object is destroyed.
 */
#include "base/prepared_child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/trampoline_location.hpp"
#include "support/process_table.hpp"
#include "support/temp_dir.hpp"

namespace korvane::base {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

// Told apart from other children in the process list.
constexpr const char* kTitle = "prepared-child-test";

ChildExit WaitForEnd(ChildProcess& child) {
  // The wait is bounded at ten seconds, so a hung child fails the test instead of stalling it.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
  auto outcome = child.Wait(ctx);
  cancel();
  EXPECT_TRUE(outcome && *outcome) << "the child did not end well";
  // Both the outer result and the value inside it must be set. Otherwise an empty ChildExit is
  // returned so callers still have something to compare.
  return outcome && *outcome ? **outcome : ChildExit{};
}

// A shell script that prints its first argument and the variable A.
ChildProcessOptions Echo(const fs::path& script, const std::string& argument) {
  return {.program = script.string(), .args = {argument}, .title = kTitle};
}

fs::path WriteScript(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  return dir.WriteFile(name, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
}

// This test process's children that wait as prepared starts.
std::vector<pid_t> WaitingChildren() {
  std::vector<pid_t> waiting;
  for (pid_t pid : testing::DescendantsOf(::getpid())) {
    // The title is the first NUL-terminated argument of the command line. Matching the title plus
    // its NUL keeps longer titles that share the prefix from counting.
    if (testing::CommandLineOf(pid).starts_with(std::string(kTitle) + '\0')) waiting.push_back(pid);
  }
  return waiting;
}

// With WNOHANG, waitpid returns 0 or a pid while children exist and fails with ECHILD only when
// there are none.
bool HasChildren() { return ::waitpid(-1, nullptr, WNOHANG) >= 0 || errno != ECHILD; }

size_t OpenDescriptorCount() {
  EXPECT_TRUE(TrampolineProgram());
  const auto entries = fs::directory_iterator("/proc/self/fd");
  // The iterator holds its own descriptor open while counting. That adds the same amount to every
  // count, so only differences between counts matter.
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

TEST(PreparedChildTest, RunsTheProgramWithTheEnvironmentGivenAtItsRun) {
  testing::TempDir dir;
  const fs::path script = WriteScript(dir, "echo", R"(echo "$0|$1|$A")");
  auto prepared = PreparedChild::Prepare(Echo(script, "argument"));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  // Fits compares the options, so the same argument fits and a different argument does not.
  ASSERT_TRUE((*prepared)->Fits(Echo(script, "argument")));
  EXPECT_FALSE((*prepared)->Fits(Echo(script, "another")));

  // The environment passed to Run reaches the script even though the child was prepared before it
  // was known.
  auto child = (*prepared)->Run({"A=given late"});
  ASSERT_TRUE(child) << child.error().Text();
  const ChildExit exit = WaitForEnd(**child);
  EXPECT_EQ(exit.exit_code, 0);
  // A script reaches its interpreter through the descriptor it was run by.
  EXPECT_TRUE(exit.output.ends_with("|argument|given late\n")) << exit.output;
}

TEST(PreparedChildTest, AStartThatFailsNamesTheProgramAndLeavesNothingBehind) {
  testing::TempDir dir;
  // Written without execute permission, so preparing succeeds but running fails with "Permission
  // denied".
  const fs::path plain = dir.WriteFile("plain", "#!/bin/sh\n");
  const size_t descriptors = OpenDescriptorCount();
  auto prepared = PreparedChild::Prepare({.program = plain.string()});
  ASSERT_TRUE(prepared) << prepared.error().Text();
  auto child = (*prepared)->Run({});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().Text(), "fork/exec " + plain.string() + ": Permission denied");
  // Destroying the prepared object must leave no child and no extra descriptor, as the next two
  // checks confirm.
  prepared->reset();
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  // A program path that does not exist already fails at Prepare.
  EXPECT_FALSE(PreparedChild::Prepare({.program = (dir / "missing").string()}));
}

TEST(PreparedChildTest, OneNeverRunIsKilledAndReapedWithTheObject) {
  testing::TempDir dir;
  const size_t descriptors = OpenDescriptorCount();
  auto prepared = PreparedChild::Prepare(Echo(WriteScript(dir, "echo", "echo never"), "x"));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  // Preparing alone leaves exactly one child waiting under the title.
  EXPECT_EQ(WaitingChildren().size(), 1u);
  prepared->reset();
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// Each start takes the child the one before prepared, as long as it was
// prepared for the same program file and options; otherwise it starts afresh.
TEST(PreparedChildTest, EachStartTakesTheChildTheStartBeforePreparedWhenItFits) {
  testing::TempDir dir;
  const fs::path script = WriteScript(dir, "echo", R"(echo "$1 $A")");
  const fs::path replacement = WriteScript(dir, "replacement", R"(echo "new $1")");
  struct Step {
    const char* what;
    ChildProcessOptions options;
    std::string output;
    bool fromPrepared;
  };
  const auto echo = [&](const std::string& argument, const std::string& a) {
    ChildProcessOptions options = Echo(script, argument);
    options.env = {"A=" + a};
    return options;
  };
  std::vector<Step> steps = {
      {"the first start", echo("one", "1"), "one 1\n", false},
      {"the same options, another environment", echo("one", "2"), "one 2\n", true},
      {"other arguments", echo("two", "3"), "two 3\n", false},
      {"a new program at the path", echo("two", "4"), "new two\n", false},
  };
  // On a thread of its own, whose end takes the last prepared child along.
  std::thread([&] {
    for (Step& step : steps) {
      SCOPED_TRACE(step.what);
      // The replacement is renamed over the script, which puts a new file at the same path. The
      // waiting child no longer fits, and a fresh start runs the new script.
      if (step.output.starts_with("new")) fs::rename(replacement, script);
      // Taken before the start, so the test can tell whether the started child is the one that was
      // waiting.
      const std::vector<pid_t> waiting = WaitingChildren();
      auto child = StartAndPrepareNext(step.options);
      ASSERT_TRUE(child) << child.error().Text();
      // The child came from the prepared one exactly when its pid equals the one that was waiting
      // before the start.
      EXPECT_EQ(!waiting.empty() && (*child)->Pid() == waiting.front(), step.fromPrepared);
      EXPECT_EQ(WaitForEnd(**child).output, step.output);
      // The next start waits, and nothing else.
      EXPECT_EQ(WaitingChildren().size(), 1u);
    }
  }).join();
}

TEST(PreparedChildTest, TheChildAThreadPreparedEndsWithTheThread) {
  testing::TempDir dir;
  const fs::path script = WriteScript(dir, "echo", "echo ran");
  std::thread([&] {
    auto child = StartAndPrepareNext(Echo(script, "x"));
    ASSERT_TRUE(child) << child.error().Text();
    EXPECT_EQ(WaitForEnd(**child).output, "ran\n");
    EXPECT_EQ(WaitingChildren().size(), 1u);
  }).join();
  // Once the thread has ended, its waiting child is gone and has been reaped.
  EXPECT_TRUE(WaitingChildren().empty());
  EXPECT_FALSE(HasChildren());
}

}  // namespace
}  // namespace korvane::base
