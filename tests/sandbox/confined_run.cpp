#include "sandbox/confined_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "sandbox/child_confinement.hpp"
#include "support/program_run.hpp"

namespace korvane::sandbox {
namespace {

// nobody: an ordinary user every system has.
constexpr uid_t kOrdinaryUser = 65534;

// This process's environment for a program that runs confined.
std::vector<std::string> ConfinedEnvironment() {
  return testing::EnvironmentWith({{"ASAN_OPTIONS", testing::SandboxedSanitizerOptions()}});
}

}  // namespace

base::ChildExit RunConfined(const std::string& program, const std::vector<std::string>& args,
                            const std::optional<SandboxPolicy>& policy) {
  base::ChildProcessOptions options{
      .program = program,
      .args = args,
      .env = ConfinedEnvironment(),
      .confinement = policy ? ChildConfinement(*policy) : std::vector<std::string>{}};
  auto child = base::ChildProcess::Start(options);
  EXPECT_TRUE(child.has_value()) << child.error().Text();
  if (!child) return {};
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  auto outcome = (*child)->Wait(ctx);
  cancel();
  EXPECT_TRUE(outcome && outcome->has_value());
  return outcome && *outcome ? **outcome : base::ChildExit{};
}

std::string Probe(const std::vector<std::string>& args, const std::optional<SandboxPolicy>& policy,
                  std::optional<uid_t> user) {
  std::vector<std::string> all;
  if (user) all = {"--user", std::to_string(*user)};
  all.insert(all.end(), args.begin(), args.end());
  const base::ChildExit exit = RunConfined(SANDBOX_PROBE_PATH, all, policy);
  EXPECT_EQ(exit.exit_code, 0) << exit.output << exit.errors;
  std::string outcome = exit.output;
  if (outcome.ends_with('\n')) outcome.pop_back();
  return outcome;
}

std::vector<std::optional<uid_t>> ProbeUsers() {
  if (::geteuid() != 0) return {std::nullopt};
  return {std::nullopt, kOrdinaryUser};
}

}  // namespace korvane::sandbox
