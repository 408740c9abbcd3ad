// korvane-solver-opencl's device host on the CPU OpenCL runtime: runs handed
// to a warm host give korvane-solver's solutions byte for byte; a host that
// is killed, stopped, busy or idle costs at most one run; and a run takes
// nothing from a socket whose listener does not prove it holds the miner's
// proof key.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "base/text.hpp"
#include "crypto/hex.hpp"
#include "opencl/host_protocol.hpp"
#include "opencl_program_test.hpp"
#include "solver/solver.hpp"
#include "sandbox/child_confinement.hpp"
#include "sandbox/nest.hpp"
#include "solver/solver_metrics.hpp"
#include "solver/solver_sandbox.hpp"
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

// A process of this user that puts a listener of its own where a host's
// socket was and answers every connection with `answer`.
class ImpostorHost {
 public:
  ImpostorHost(const fs::path& path, std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ImpostorHost() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

 private:
  void Serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      (void)::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::shutdown(client, SHUT_WR);
      char request[1024];
      while (::recv(client, request, sizeof request, 0) > 0) {
      }
      ::close(client);
    }
  }

  const std::string answer_;
  int fd_ = -1;
  std::thread thread_;
};

// A connection from this test process (which is not the solver program) to
// the socket at `path`; invalid when it cannot be made at once.
base::UniqueFd ConnectFromHere(const fs::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.Reset();
  return fd;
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

  // The name of the host's socket in the cache's hosts/ folder, once there is one.
  std::optional<std::string> SocketName() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Cache() / "hosts", error)) {
      if (entry.path().extension() == ".sock") return entry.path().filename().string();
    }
    return std::nullopt;
  }

  // True while the host has a run's client connected: the kernel then lists
  // the socket's name twice, the listener and the accepted connection.
  bool HostIsServing() const {
    const auto name = SocketName();
    if (!name) return false;
    const std::string table = testing::ReadFile("/proc/net/unix");
    size_t count = 0;
    for (size_t at = table.find(*name); at != std::string::npos; at = table.find(*name, at + 1)) ++count;
    return count >= 2;
  }

  // True once the host listens: the kernel marks its socket as accepting
  // connections (__SO_ACCEPTCON in the flags column).
  bool HostListens() const {
    const auto name = SocketName();
    if (!name) return false;
    std::istringstream table(testing::ReadFile("/proc/net/unix"));
    for (std::string line; std::getline(table, line);) {
      if (line.find(*name) != std::string::npos && line.find(" 00010000 ") != std::string::npos) return true;
    }
    return false;
  }

  // The one host's process, once it is ready to serve.
  pid_t ReadyHost() const {
    EXPECT_TRUE(Eventually([&] { return HostPids().size() == 1 && HostListens(); }));
    const auto pids = HostPids();
    return pids.empty() ? 0 : pids[0];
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
  auto run = StartLongRun("4000");
  for (pid_t pid : HostPids()) ::kill(pid, SIGKILL);
  const base::ChildExit cut = AwaitExit(*run);
  EXPECT_EQ(cut.exit_code, 1) << cut.errors;
  EXPECT_THAT(cut.errors, HasSubstr("the device host was lost during the run"));
  EXPECT_THAT(cut.errors, HasSubstr("this run uses the devices itself"));
  EXPECT_EQ(cut.output, "");
  // The rest of the run was its own.
  const solver::SolverMetrics metrics = solver::ParseSolverStderr(cut.errors);
  EXPECT_EQ(metrics.NumGPUs, 1);
  EXPECT_THAT(cut.errors, HasSubstr("startup_ms="));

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

// The miner's runner gives a run 2 s after SIGTERM before it kills it,
// whether the host stops the run or is itself stopped (as a hung GPU looks).
TEST_F(DeviceHostTest, SigtermFromTheMinersRunnerEndsTheRunWithinItsGraceWhateverTheHostDoes) {
  ASSERT_EQ(Run(Vector(0)).exit_code, 0);  // the host is up and warm
  const pid_t host = ReadyHost();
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
  for (const bool host_stopped : {false, true}) {
    SCOPED_TRACE(host_stopped ? "host stopped" : "host running");
    testing::LogCapture logs;
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    std::thread canceller([&, cancel = cancel] {
      Eventually([&] { return HostIsServing(); });
      if (host_stopped) ::kill(host, SIGSTOP);
      cancel();
    });
    auto result = solver::NewSolver(config)->Solve(ctx, FarSeed());
    canceller.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(logs.Contains("Solver shutdown gracefully after SIGTERM"));
    if (host_stopped) ::kill(host, SIGCONT);
    // The host stopped the run (or drops it as it wakes) and waits for the next one.
    EXPECT_TRUE(Eventually([&] { return !HostIsServing(); }));
  }
  for (const auto& [name, value] : Environment(FarSeed())) ::unsetenv(name.c_str());
  EXPECT_EQ(HostPids(), std::vector<pid_t>{host});
}

// Every run in the miner's sandbox has the same confinement, so a later
// run's host key is the first run's: it finds that run's host rather than
// starting one of its own, and is served by it, in the solver's private
// namespaces or without them (a unit or kernel that refuses them), though
// Landlock keeps each run from looking into the other (each has a domain
// of its own): they prove themselves to each other with the key the
// miner's settings give both.
TEST_F(DeviceHostTest, RunsInTheMinersSandboxShareOneHostWithOrWithoutItsNamespaces) {
  const sandbox::SandboxLayers layers = sandbox::ProbeSandboxLayers();
  if (layers.landlockAbi == 0 || !layers.seccomp) GTEST_SKIP() << "kernel lacks a sandbox layer";
  base::DeploymentSettings settings = base::DefaultDeploymentSettings();
  settings.solver_sandbox_paths = {dir_.Path().string()};
  fs::create_directory(dir_ / "miner");
  const std::map<std::string, std::string> caches = {{"KORVANE_OPENCL_CACHE_DIR", Cache().string()},
                                                     {"POCL_CACHE_DIR", (dir_ / "pocl").string()}};
  const auto sandbox = solver::SetUpSolverSandbox(settings, {.minerFolder = (dir_ / "miner").string(),
                                                             .solverPath = KORVANE_SOLVER_OPENCL_PATH,
                                                             .optimizeFor = "cuda",
                                                             .environment = caches,
                                                             .layers = layers});
  ASSERT_TRUE(sandbox && sandbox->nest) << "no private namespaces";
  const auto nest = sandbox->nest->ForRun();
  ASSERT_TRUE(nest.has_value());
  std::map<std::string, std::string> environment = Environment(Vector(0));
  environment.insert(caches.begin(), caches.end());
  environment.insert(sandbox->environment.set.begin(), sandbox->environment.set.end());
  environment["ASAN_OPTIONS"] = testing::SandboxedSanitizerOptions();
  for (const bool in_nest : {true, false}) {
    SCOPED_TRACE(in_nest ? "in the namespaces" : "without them");
    environment[sandbox::kNestPidNamespaceVariable] = in_nest ? nest->pidNamespace : "";
    const sandbox::SandboxPolicy policy = in_nest ? solver::InNest(sandbox->policy, nest) : sandbox->policy;
    for (const char* run_number : {"first", "second"}) {
      SCOPED_TRACE(run_number);
      auto child = base::ChildProcess::Start({.program = KORVANE_SOLVER_OPENCL_PATH,
                                              .env = testing::EnvironmentWith(environment),
                                              .confinement = sandbox::ChildConfinement(policy)});
      ASSERT_TRUE(child.has_value()) << child.error().Text();
      const base::ChildExit run = AwaitExit(**child);
      ASSERT_EQ(run.exit_code, 0) << run.errors;
      EXPECT_EQ(base::TrimSpace(run.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
      if (std::string_view(run_number) == "second") {
        EXPECT_THAT(run.errors, Not(HasSubstr("uses the devices itself"))) << run.errors;
      }
    }
    EXPECT_EQ(HostPids().size(), 1u);
    for (pid_t pid : HostPids()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return HostPids().empty(); }));
  }
}

// --verbose reports progress from the host's reports after each batch, as
// a run on its own devices does.
TEST_F(DeviceHostTest, AVerboseRunOnTheHostReportsItsProgress) {
  ASSERT_EQ(Run(Vector(0)).exit_code, 0);
  const base::ChildExit run = Run(FarSeed(), {"--verbose", "--timeout", "2500"});
  EXPECT_EQ(run.exit_code, 1) << run.errors;
  EXPECT_THAT(run.errors, HasSubstr("progress: "));
  EXPECT_THAT(run.errors, Not(HasSubstr("uses the devices itself")));
}

// Only runs keep a host: another program knocking at its socket all the
// while (as runs of a changed program would, were the names the same) does not.
TEST_F(DeviceHostTest, AnIdleHostLeavesByItselfWhoeverElseKnocks) {
  // Long enough for the socket to be found after the run on a busy machine.
  const base::ChildExit run = Run(Vector(0), {}, {{"KORVANE_OPENCL_HOST_IDLE_MS", "2000"}});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  const auto name = SocketName();
  ASSERT_TRUE(name.has_value());
  EXPECT_TRUE(Eventually([&] {
    ConnectFromHere(Cache() / "hosts" / *name);
    return HostPids().empty();
  }));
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

// Another process of this user takes the host's place at its socket and
// answers with a genuine solution of another job, or with zeros, without
// the miner's proof key: the run takes nothing from it and finds its own
// seed's solution itself.
TEST_F(DeviceHostTest, ARunTakesNothingFromAListenerWithoutTheMinersProofKey) {
  ASSERT_EQ(Run(Vector(0)).exit_code, 0);
  const pid_t host = ReadyHost();
  const fs::path socket = Cache() / "hosts" / SocketName().value();
  ::kill(host, SIGKILL);
  ASSERT_TRUE(Eventually([&] { return HostPids().empty(); }));

  const auto& foreign_vector = TestVectors()["solutions"][1];
  HostResponse foreign;
  foreign.outcome.search.attempts = 1;
  foreign.outcome.device_attempts = {1};
  foreign.outcome.search.freivalds_passes = 1;
  foreign.outcome.search.solution = solverprogram::CandidateWithProduct(
      solverprogram::VectorSeed(foreign_vector), solverprogram::VectorProduct(foreign_vector));
  HostResponse zeros = foreign;
  zeros.outcome.search.solution = solverprogram::CandidateWithProduct(Seed{}, solver::Tensor{});
  for (const HostResponse& answer : {foreign, zeros}) {
    SCOPED_TRACE(answer.outcome.search.solution->seed == Seed{} ? "zeros" : "another job's solution");
    ImpostorHost impostor(socket, EncodeResponse(answer));
    const base::ChildExit run = Run(Vector(0));
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(base::TrimSpace(run.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
    EXPECT_THAT(run.errors, HasSubstr("the device host was lost during the run: it does not prove that it "
                                      "holds this miner's proof key; this run uses the devices itself"));
  }
}

// A host serves only runs of the very program, identity, confinement and
// miner it was started for: a program file replaced by a changed one (as an
// update does), a run under no_new_privs and the runs of a miner with
// another layer-1 secret each get a host of their own.
TEST_F(DeviceHostTest, AChangedProgramOrConfinementNeverSharesAHost) {
  const fs::path program = dir_ / "bin" / "korvane-solver-opencl";
  fs::create_directories(program.parent_path());
  fs::copy_file(KORVANE_SOLVER_OPENCL_PATH, program);
  ASSERT_EQ(RunIn(program.string(), Environment(Vector(0)), {}, {}).exit_code, 0);
  const pid_t first = ReadyHost();

  const fs::path changed = dir_ / "bin" / "changed";
  fs::copy_file(program, changed);
  std::ofstream(changed, std::ios::app) << '\n';
  fs::rename(changed, program);
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"changed program", program.string(), {}},
      {"no_new_privs", "/usr/bin/setpriv", {"--no-new-privs", program.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::ChildExit run = RunIn(c.program, Environment(Vector(0)), c.args, {});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(base::TrimSpace(run.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
    EXPECT_THAT(run.errors, Not(HasSubstr("uses the devices itself")));
  }
  // A miner of another pool (another layer-1 secret) on the same account
  // holds another proof key, which its runs' hosts must show.
  std::string secret = TestVectors()["secrets"]["layer1_secret"];
  secret[0] = secret[0] == 'a' ? 'b' : 'a';
  const fs::path other = dir_.WriteFile("other-deployment.json", nlohmann::json{{"layer1_secret", secret}}.dump());
  for (const char* run_number : {"first", "second"}) {
    SCOPED_TRACE(std::string("another pool's miner, ") + run_number);
    const base::ChildExit run = RunIn(program.string(), Environment(Vector(0)), {},
                                      {{"KORVANE_DEPLOYMENT_FILE", other.string()}});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_THAT(run.errors, Not(HasSubstr("uses the devices itself")));
  }
  const std::vector<pid_t> hosts = HostPids();
  EXPECT_EQ(hosts.size(), 4u);
  EXPECT_THAT(hosts, ::testing::Contains(first));
}

// A host that takes no run (stopped, as a hung GPU looks) costs a run no
// more than the silence limit, whether the run's connection waits in its
// backlog or finds the backlog full.
TEST_F(DeviceHostTest, AStoppedHostCostsARunOnlyTheSilenceLimit) {
  ASSERT_EQ(Run(Vector(0)).exit_code, 0);
  const pid_t host = ReadyHost();
  const fs::path socket = Cache() / "hosts" / SocketName().value();
  ::kill(host, SIGSTOP);
  for (const bool backlog_full : {false, true}) {
    SCOPED_TRACE(backlog_full ? "backlog full" : "in the backlog");
    std::vector<base::UniqueFd> queued;
    while (backlog_full && queued.size() < 64) {
      base::UniqueFd fd = ConnectFromHere(socket);
      if (!fd.Valid()) break;
      queued.push_back(std::move(fd));
    }
    const base::ChildExit run = Run(Vector(0), {"--timeout", "30000"}, {{"KORVANE_OPENCL_HOST_SILENCE_MS", "300"}});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(base::TrimSpace(run.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
    EXPECT_THAT(run.errors, HasSubstr(backlog_full ? "cannot reach the device host: connect: Resource temporarily unavailable"
                                                   : "the device host was lost during the run: it said nothing for"));
  }
  ::kill(host, SIGCONT);
}

// The run that starts the host may give up on it before it is ready (its
// deadline passes, or SIGTERM comes while the kernel builds): the run ends
// at once, and the host still comes up and serves the next run.
TEST_F(DeviceHostTest, AHostOutlivesTheRunThatStartedItAndGaveUp) {
  for (const bool by_sigterm : {false, true}) {
    SCOPED_TRACE(by_sigterm ? "SIGTERM" : "deadline");
    for (pid_t pid : HostPids()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return HostPids().empty(); }));
    fs::remove_all(Cache() / "hosts");
    base::ChildExit starter;
    if (by_sigterm) {
      // Without its kernel the host takes a while: it builds it first.
      for (const auto& entry : fs::directory_iterator(Cache())) {
        if (entry.path().extension() == ".bin") fs::remove(entry.path());
      }
      auto child = base::ChildProcess::Start({.program = KORVANE_SOLVER_OPENCL_PATH,
                                              .args = {"--timeout", "30000"},
                                              .env = testing::EnvironmentWith(Environment(FarSeed()))});
      ASSERT_TRUE(child.has_value());
      ASSERT_TRUE(Eventually([&] { return !HostPids().empty(); }));
      (*child)->Signal(SIGTERM);
      starter = AwaitExit(**child);
    } else {
      starter = Run(FarSeed(), {"--timeout", "1"});
    }
    EXPECT_EQ(starter.exit_code, 1) << starter.errors;
    EXPECT_THAT(starter.errors, HasSubstr(by_sigterm ? "the device host did not start: the run was stopped first"
                                                     : "the device host did not start: it was not ready before "
                                                       "the run's deadline"));
    ReadyHost();
    const base::ChildExit next = Run(Vector(0));
    ASSERT_EQ(next.exit_code, 0) << next.errors;
    EXPECT_EQ(base::TrimSpace(next.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
    EXPECT_THAT(next.errors, Not(HasSubstr("uses the devices itself")));
  }
}

// hosts/ and every folder above it must be as safe as the kernel cache:
// the run then uses no host and does its work itself.
TEST_F(DeviceHostTest, NoHostInACacheOthersMayChange) {
  const fs::path real = fs::canonical(dir_.Path());
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
    std::string refusal;
  };
  const Case cases[] = {
      {"cache open to all", [&] { fs::permissions(Cache(), fs::perms::all); },
       [&] { fs::permissions(Cache(), fs::perms::owner_all); },
       (real / "cache").string() + " must belong to this user and be writable by nobody else"},
      {"folder above open to all", [&] { fs::permissions(dir_.Path(), fs::perms::all); },
       [&] { fs::permissions(dir_.Path(), fs::perms::owner_all); },
       real.string() + " must belong to root or this user and be writable by nobody else"},
      {"hosts/ a symbolic link", [&] { fs::create_directory_symlink(elsewhere, Cache() / "hosts"); },
       [&] { fs::remove(Cache() / "hosts"); },
       (real / "cache" / "hosts").string() + " is not a folder (a symbolic link is not followed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    const base::ChildExit run = Run(Vector(0));
    c.mend();
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(base::TrimSpace(run.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
    EXPECT_THAT(run.errors, HasSubstr("no device host: " + c.refusal));
    EXPECT_TRUE(HostPids().empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

// As an ordinary user (as the miner's service runs) the checks on the
// connection hold without root's rights; and a host serves its own user
// only: root's run in that user's cache uses neither it nor the cache.
TEST_F(DeviceHostTest, AnOrdinaryUsersRunsShareAHostOfTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the solver as another user";
  constexpr uid_t kNobody = 65534;
  const fs::path runtime_cache = dir_ / "pocl";
  fs::create_directory(runtime_cache);
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
  ASSERT_EQ(::chown(dir_.Path().c_str(), kNobody, kNobody), 0);
  const std::map<std::string, std::string> changes = {{"POCL_CACHE_DIR", runtime_cache.string()}};
  const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                              KORVANE_SOLVER_OPENCL_PATH};
  for (const char* run_number : {"first", "second"}) {
    SCOPED_TRACE(run_number);
    const base::ChildExit run = RunIn("/usr/bin/setpriv", Environment(Vector(0)), as_nobody, changes);
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(base::TrimSpace(run.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
    if (std::string(run_number) == "second") {
      EXPECT_THAT(run.errors, Not(HasSubstr("uses the devices itself")));
    }
  }
  const pid_t host = ReadyHost();
  struct stat info {};
  ASSERT_EQ(::stat(fmt::format("/proc/{}", host).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);

  const base::ChildExit root_run = Run(Vector(0), {}, changes);
  ASSERT_EQ(root_run.exit_code, 0) << root_run.errors;
  EXPECT_EQ(base::TrimSpace(root_run.output), TestVectors()["solutions"][0]["layer1_encrypted_hex"]);
  EXPECT_THAT(root_run.errors, HasSubstr("no device host: " + fs::canonical(dir_.Path()).string() +
                                         " must belong to root or this user and be writable by nobody else"));
  EXPECT_EQ(HostPids(), std::vector<pid_t>{host});
}

}  // namespace
}  // namespace korvane::solveropencl
