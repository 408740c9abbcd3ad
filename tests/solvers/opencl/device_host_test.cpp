// korvane-solver-opencl's device host on the CPU OpenCL runtime: runs handed
// to a warm host give korvane-solver's solutions byte for byte, and a host
// that is killed, busy or idle costs at most one run.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "base/text.hpp"
#include "crypto/hex.hpp"
#include "opencl_program_test.hpp"
#include "solver/solver.hpp"
#include "solver/solver_metrics.hpp"
#include "solvers/common/vector_seeds.hpp"
#include "support/device_hosts.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace korvane::solveropencl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using solverprogram::Seed;
using testing::TestVectors;

constexpr auto kLimit = 60s;

bool Eventually(const std::function<bool()>& condition) {
  return korvane::testing::Eventually(condition, kLimit);
}

// A seed none of whose first 24,000 attempts is a solution.
Seed FarSeed() {
  Seed seed;
  seed.fill(0x44);
  return seed;
}

class DeviceHostTest : public OpenclProgramTest {
 protected:
  void SetUp() override {
    OpenclProgramTest::SetUp();
    // The host builds nothing: the kernels the device tests share are copied
    // into a cache of this test's own, where its host listens.
    const base::ChildExit warm = Run(Vector(0), {}, {{"KORVANE_OPENCL_CACHE_DIR", KORVANE_TEST_OPENCL_CACHE_DIR},
                                                     {"KORVANE_OPENCL_HOST_IDLE_MS", "0"}});
    ASSERT_EQ(warm.exit_code, 0) << warm.errors;
    fs::create_directories(Cache());
    fs::permissions(Cache(), fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(KORVANE_TEST_OPENCL_CACHE_DIR)) {
      if (entry.path().extension() == ".bin") fs::copy_file(entry.path(), Cache() / entry.path().filename());
    }
  }

  void TearDown() override {
    for (pid_t pid : HostPids()) ::kill(pid, SIGKILL);
  }

  fs::path Cache() const { return dir_ / "cache"; }

  static Seed Vector(size_t n) { return solverprogram::VectorSeed(TestVectors()["solutions"][n]); }

  std::map<std::string, std::string> Environment(const Seed& seed) const {
    return ProgramEnvironment(seed, Cache().string(), "");
  }

  base::ChildExit Run(const Seed& seed, const std::vector<std::string>& args = {},
                      const std::map<std::string, std::string>& changes = {}) const {
    return RunIn(KORVANE_SOLVER_OPENCL_PATH, Environment(seed), args, changes);
  }

  // The device hosts listening in this test's cache.
  std::vector<pid_t> HostPids() const { return testing::DeviceHostsOf(Cache()); }

  // True while the host has a run's client connected: the kernel then lists
  // the socket's path twice, the listener and the accepted connection.
  bool HostIsServing() const {
    const std::string table = testing::ReadFile("/proc/net/unix");
    const std::string hosts = (Cache() / "hosts").string();
    size_t count = 0;
    for (size_t at = table.find(hosts); at != std::string::npos; at = table.find(hosts, at + 1)) ++count;
    return count >= 2;
  }

  // Starts a long run on the host and returns once the host serves it.
  std::unique_ptr<base::ChildProcess> StartLongRun(const std::string& timeout_ms) const {
    auto child = base::ChildProcess::Start({.program = KORVANE_SOLVER_OPENCL_PATH,
                                            .args = {"--timeout", timeout_ms},
                                            .env = testing::EnvironmentWith(Environment(FarSeed()))});
    EXPECT_TRUE(child.has_value());
    EXPECT_TRUE(Eventually([&] { return HostIsServing(); }));
    return std::move(*child);
  }

  static base::ChildExit AwaitExit(base::ChildProcess& child) {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), kLimit);
    auto outcome = child.Wait(ctx);
    cancel();
    EXPECT_TRUE(outcome && *outcome);
    return outcome && *outcome ? **outcome : base::ChildExit{};
  }
};

TEST_F(DeviceHostTest, RunsThroughTheHostFindKorvaneSolversSolutionsByteForByte) {
  for (const auto& vector : TestVectors()["solutions"]) {
    for (uint64_t steps : {0, 5}) {
      SCOPED_TRACE(vector["tier"].get<std::string>() + ", " + std::to_string(steps) + " steps back");
      const Seed seed = solverprogram::SeedStepsBefore(solverprogram::VectorSeed(vector), steps);
      const base::ChildExit cpu = RunIn(KORVANE_SOLVER_PATH, Environment(seed), {}, {});
      const base::ChildExit hosted = Run(seed);
      ASSERT_EQ(hosted.exit_code, 0) << hosted.errors;
      EXPECT_EQ(hosted.output, cpu.output);
      const solver::SolverMetrics metrics = solver::ParseSolverStderr(hosted.errors);
      EXPECT_EQ(metrics.FreivaldsPasses, 1);
      EXPECT_EQ(metrics.NumGPUs, 1);
      EXPECT_EQ(metrics.GPUAttempts, (std::map<int64_t, int64_t>{{0, metrics.Attempts}}));
      EXPECT_THAT(hosted.errors, HasSubstr("startup_ms="));
      EXPECT_THAT(hosted.errors, Not(HasSubstr("uses the devices itself"))) << hosted.errors;
    }
  }
  // One host did all of them.
  EXPECT_EQ(HostPids().size(), 1u);
}

TEST_F(DeviceHostTest, AHostKilledDuringARunCostsThatRunOnly) {
  auto run = StartLongRun("20000");
  for (pid_t pid : HostPids()) ::kill(pid, SIGKILL);
  const base::ChildExit cut = AwaitExit(*run);
  EXPECT_EQ(cut.exit_code, 1) << cut.errors;
  EXPECT_THAT(cut.errors, HasSubstr("the device host ended during the run"));
  EXPECT_EQ(cut.output, "");

  const base::ChildExit next = Run(Vector(0));
  ASSERT_EQ(next.exit_code, 0) << next.errors;
  EXPECT_EQ(base::TrimSpace(next.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
  EXPECT_EQ(HostPids().size(), 1u);
}

TEST_F(DeviceHostTest, ARunThatFindsTheHostBusyUsesTheDevicesItself) {
  auto first = StartLongRun("20000");
  const base::ChildExit second = Run(Vector(0));
  ASSERT_EQ(second.exit_code, 0) << second.errors;
  EXPECT_THAT(second.errors, HasSubstr("the device host is busy with another run"));
  EXPECT_EQ(base::TrimSpace(second.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
  first->Signal(SIGTERM);
  EXPECT_EQ(AwaitExit(*first).exit_code, 1);
}

TEST_F(DeviceHostTest, SigtermFromTheMinersRunnerReachesTheHostsRun) {
  ASSERT_EQ(Run(Vector(0)).exit_code, 0);  // the host is up and warm
  for (const auto& [name, value] : Environment(FarSeed())) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  auto config = std::make_shared<solver::SolverConfig>(
      solver::DefaultSolverConfig(KORVANE_SOLVER_OPENCL_PATH));
  base::DeploymentSettings settings;
  settings.layer1_secret = TestVectors()["secrets"]["layer1_secret"];
  config->Layer1 = solver::NewLayer1Cipher(settings).value();
  testing::LogCapture logs;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    Eventually([&] { return HostIsServing(); });
    cancel();
  });
  auto result = solver::NewSolver(config)->Solve(ctx, FarSeed());
  canceller.join();
  for (const auto& [name, value] : Environment(FarSeed())) ::unsetenv(name.c_str());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(logs.Contains("Solver shutdown gracefully after SIGTERM"));
  // The host stopped the run and waits for the next one.
  EXPECT_TRUE(Eventually([&] { return !HostIsServing(); }));
  EXPECT_EQ(HostPids().size(), 1u);
}

TEST_F(DeviceHostTest, AnIdleHostLeavesByItself) {
  const base::ChildExit run = Run(Vector(0), {}, {{"KORVANE_OPENCL_HOST_IDLE_MS", "300"}});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(Eventually([&] { return HostPids().empty(); }));
  EXPECT_TRUE(Eventually([&] {
    for (const auto& entry : fs::directory_iterator(Cache() / "hosts")) {
      if (entry.path().extension() == ".sock") return false;
    }
    return true;
  }));
}

TEST_F(DeviceHostTest, NoHostWhenItsIdleTimeIsZero) {
  const base::ChildExit run = Run(Vector(0), {}, {{"KORVANE_OPENCL_HOST_IDLE_MS", "0"}});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(HostPids().empty());
  EXPECT_FALSE(fs::exists(Cache() / "hosts"));
}

}  // namespace
}  // namespace korvane::solveropencl
