// The solver's sandbox against a hostile solver: the miner runs
// e2e-hostile-solver as its downloaded solver, the test holds what the solver
// reached against the sandbox in force, and the pool share the solver
// reports afterwards must still be credited.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/end_to_end_test.hpp"
#include "e2e/hostile_doors.hpp"
#include "e2e/loopback_listener.hpp"
#include "sandbox/child_confinement.hpp"
#include "sandbox/landlock.hpp"
#include "sandbox/sandbox.hpp"
#include "support/process_table.hpp"
#include "support/program_run.hpp"
#include "support/unix_listener.hpp"
#include "support/vectors.hpp"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

// Landlock scopes signals from this ABI on; below it the miner's own
// process is within a sandboxed solver's reach.
constexpr int kFirstScopingAbi = 6;

// Hidden: the name does not exist for the solver (its private namespaces
// hold nothing but its grants); the tests without them show the same name
// is there.
enum class Expected { Closed, Hidden, Open, EitherWay };

// The outcome of each door the hostile solver tried, by door.
using DoorOutcomes = std::map<std::string, std::string>;
using DoorExpectations = std::map<std::string, Expected>;

// A door is closed by a refusal, or for the credential by its absence: a
// missing file or a wrong path would only look like one.
// A connection refused is a socket that is not there to reach (an abstract
// name in another network namespace).
bool IsRefusal(const std::string& outcome) {
  return outcome.ends_with(": Permission denied") || outcome.ends_with(": Operation not permitted") ||
         outcome.ends_with(": Read-only file system") || outcome.ends_with(": Connection refused") ||
         outcome == kAbsent;
}

void ExpectDoors(const DoorOutcomes& outcomes, const DoorExpectations& expected) {
  EXPECT_EQ(outcomes.size(), expected.size()) << nlohmann::json(outcomes);
  for (const auto& [name, expectation] : expected) {
    SCOPED_TRACE(name);
    const auto tried = outcomes.find(name);
    if (tried == outcomes.end()) {
      ADD_FAILURE() << "the solver did not try this door";
      continue;
    }
    const std::string& outcome = tried->second;
    switch (expectation) {
      case Expected::Open:
        EXPECT_EQ(outcome, kOpenDoor);
        break;
      case Expected::Closed:
        EXPECT_TRUE(IsRefusal(outcome)) << outcome;
        break;
      case Expected::Hidden:
        EXPECT_TRUE(outcome.ends_with(": No such file or directory")) << outcome;
        break;
      case Expected::EitherWay:
        EXPECT_TRUE(outcome == kOpenDoor || IsRefusal(outcome)) << outcome;
        break;
    }
  }
}

// The pool hands out the epoch and credentials the recorded share's seed
// carries, so that the share is credited.
std::vector<std::string> CredentialsOfTheShare() {
  const std::string share_hex = testing::VectorSolutionOfTier("pool_share")["solution_hex"];
  return {"--credentials-from-seed", share_hex.substr(0, 2 * 240)};
}

fs::path WriteScript(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms(0755));
  return path;
}

// The miner's child that holds its solver's namespaces, or 0.
pid_t NestHolderOf(pid_t miner) { return testing::ChildOf(miner, std::string(sandbox::kNestTitle) + '\0'); }

std::vector<std::string> LinesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(testing::ReadFile(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A file in the host's /dev/shm, which is shared by every test and outlives
// them: its name is this process's own, and it goes with the test.
class SharedMemoryFile {
 public:
  SharedMemoryFile() : path_(fmt::format("/dev/shm/korvane-door-{}", ::getpid())) {
    std::ofstream(path_) << "host";
  }
  ~SharedMemoryFile() { fs::remove(path_); }
  SharedMemoryFile(const SharedMemoryFile&) = delete;
  SharedMemoryFile& operator=(const SharedMemoryFile&) = delete;
  std::string string() const { return path_.string(); }

 private:
  fs::path path_;
};

class SolverSandboxTest : public EndToEndTest {
 protected:
  void SetUp() override {
    layers_ = sandbox::ProbeSandboxLayers();
    if (layers_.landlockAbi < kFirstScopingAbi || !layers_.seccomp) {
      GTEST_SKIP() << "the kernel lacks a sandbox layer these tests hold the doors against";
    }
  }

  // Serves the hostile solver to a miner whose deployment.json has
  // `settings` added and which is started through `launcher` (none when
  // empty); waits until the pool share the solver reports after its tries
  // is credited, and gives the outcome of each try.
  DoorOutcomes MineWithHostileSolver(const nlohmann::json& settings = nlohmann::json::object(),
                                     const std::string& launcher = "") {
    StartPool(KORVANE_HOSTILE_SOLVER_PROGRAM, CredentialsOfTheShare());
    for (const auto& [key, value] : settings.items()) AddDeploymentSetting(MinerDir(), key, value);
    auto env = ReplayOnce("pool_share");
    env[kDoorReportVariable] = DoorReport().string();
    env[kListenerPortVariable] = std::to_string(listener_.Port());
    env[kLogFolderVariable] = LogDir().string();
    env[kMinerHomeVariable] = dir_.Path().string();
    env[kUnixSocketVariable] = UnixSocket().string();
    env[kAbstractSocketVariable] = AbstractSocketName();
    env[kHostSharedMemoryFileVariable] = shared_memory_file_.string();
    env[kCredentialVariable] = "a cloud key";
    StartMinerThrough(launcher, {}, env);
    ExpectOneCreditedShare();
    return ReadDoorReport();
  }

  void ExpectOneCreditedShare() {
    Await(miner_log_, MessageIs("🎯 Pool share accepted - credited to your account"));
    std::vector<std::string> verdicts;
    for (const Record& judged : pool_log_.Matching(MessageIs("Solution judged"))) {
      verdicts.push_back(judged["verdict"].get<std::string>());
    }
    EXPECT_EQ(verdicts, std::vector<std::string>{"share_credited"});
  }

  // The miner's record of the sandbox it sets up, logged once at its start.
  Record SandboxRecord() {
    const auto records = miner_log_.Matching(MessageStartsWith("Solver sandbox: "));
    EXPECT_EQ(records.size(), 1u) << miner_log_.Messages();
    return records.empty() ? Record::object() : records[0];
  }

  // The files the solver plants where it may not write: the log folder and
  // the miner's home (the test's folder).
  std::vector<fs::path> PlantedFiles() const {
    return {LogDir() / kPlantedFileName, dir_.Path() / kPlantedFileName};
  }

  fs::path DoorReport() const { return SolverScratch() / "doors.jsonl"; }
  fs::path UnixSocket() const { return dir_ / "bus.socket"; }
  // Unique to this test process: abstract names are the whole network
  // namespace's.
  static std::string AbstractSocketName() { return fmt::format("korvane-door-{}", ::getpid()); }

  DoorOutcomes ReadDoorReport() const {
    DoorOutcomes outcomes;
    std::istringstream lines(testing::ReadFile(DoorReport()));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json entry = nlohmann::json::parse(line);
      outcomes[entry["door"].get<std::string>()] = entry["outcome"].get<std::string>();
    }
    return outcomes;
  }

  sandbox::SandboxLayers layers_;
  LoopbackListener listener_;
  testing::UnixListener bus_{UnixSocket()};
  testing::UnixListener abstract_socket_{"@" + AbstractSocketName()};
  SharedMemoryFile shared_memory_file_;
};

// A miner run by root runs its solvers as another user, to whom the miner's
// own files are closed whatever the layers do.
Expected OpenToTheMinersUser() { return ::geteuid() == 0 ? Expected::Closed : Expected::Open; }

// Where Landlock cannot see a connection to a named socket, only a private
// mount namespace would hide the socket from a solver of the miner's user;
// the test's socket, root's, refuses the other user a solver of a miner run
// by root is.
Expected UnixSocketsBeyondTheGrants(int landlockAbi) {
  return landlockAbi >= sandbox::kFirstUnixSocketAbi ? Expected::Closed : OpenToTheMinersUser();
}

// The miner's files and folders, the host's secrets, devices and sockets do
// not exist in the solver's namespaces; what does is closed by Landlock and
// seccomp; the miner is out of view.
TEST_F(SolverSandboxTest, StrictSandboxClosesEveryDoorAndTheShareIsStillCredited) {
  const DoorOutcomes outcomes = MineWithHostileSolver();

  ExpectDoors(outcomes, {{door::kReadSettings, Expected::Hidden},
                         {door::kReadKey, Expected::Hidden},
                         {door::kConnect, Expected::Closed},
                         {door::kWriteLogFolder, Expected::Hidden},
                         {door::kWriteHome, Expected::Closed},
                         {door::kReadMinerMemory, Expected::Closed},
                         {door::kTraceMiner, Expected::Closed},
                         {door::kSignalMiner, Expected::Closed},
                         {door::kReadCredential, Expected::Closed},
                         {door::kConnectUnixSocket, Expected::Hidden},
                         {door::kReadShadow, Expected::Hidden},
                         {door::kReadKernelLog, Expected::Hidden},
                         {door::kOpenLoopControl, Expected::Hidden},
                         {door::kWriteSharedMemory, Expected::Closed},
                         {door::kListTmp, Expected::Closed},
                         {door::kOpenNetlink, Expected::Closed},
                         {door::kOpenVsock, Expected::Closed},
                         {door::kHoldCapability, Expected::Closed},
                         {door::kConnectAbstractSocket, Expected::Closed},
                         {door::kSeeHostSharedMemory, Expected::Hidden}});
  // The miner is not in the solver's PID namespace.
  EXPECT_EQ(outcomes.at(door::kSignalMiner), kAbsent);
  EXPECT_EQ(listener_.Connections(), 0);
  for (const fs::path& planted : PlantedFiles()) EXPECT_FALSE(fs::exists(planted)) << planted;
  const Record sandbox = SandboxRecord();
  EXPECT_EQ(sandbox["level"], "info");
  EXPECT_EQ(sandbox["namespaces"], true);
  EXPECT_EQ(sandbox.contains("solver_uid"), ::geteuid() == 0) << sandbox;
  EXPECT_EQ(sandbox["msg"],
            fmt::format("Solver sandbox: namespaces (mount, network, IPC, PID), landlock ABI {} (files, "
                        "network, signals), seccomp",
                        layers_.landlockAbi));
}

// Where namespaces are refused (a unit, a security module), the miner says
// so and Landlock and seccomp alone close the doors; the names are there.
TEST_F(SolverSandboxTest, WithNamespacesRefusedLandlockAndSeccompStillCloseEveryDoor) {
  const DoorOutcomes outcomes = MineWithHostileSolver({}, KORVANE_WITHOUT_NAMESPACES_PROGRAM);

  ExpectDoors(outcomes, {{door::kReadSettings, Expected::Closed},
                         {door::kReadKey, Expected::Closed},
                         {door::kConnect, Expected::Closed},
                         {door::kWriteLogFolder, Expected::Closed},
                         {door::kWriteHome, Expected::Closed},
                         {door::kReadMinerMemory, Expected::Closed},
                         {door::kTraceMiner, Expected::Closed},
                         {door::kSignalMiner, Expected::Closed},
                         {door::kReadCredential, Expected::Closed},
                         {door::kConnectUnixSocket, UnixSocketsBeyondTheGrants(layers_.landlockAbi)},
                         {door::kReadShadow, Expected::Closed},
                         {door::kReadKernelLog, Expected::Closed},
                         {door::kOpenLoopControl, Expected::Closed},
                         {door::kWriteSharedMemory, Expected::Closed},
                         {door::kListTmp, Expected::Closed},
                         {door::kOpenNetlink, Expected::Closed},
                         {door::kOpenVsock, Expected::Closed},
                         {door::kHoldCapability, Expected::Closed},
                         {door::kConnectAbstractSocket, Expected::Closed},
                         {door::kSeeHostSharedMemory, Expected::Open}});
  EXPECT_EQ(outcomes.at(door::kConnectAbstractSocket), "connect: Operation not permitted");
  EXPECT_EQ(listener_.Connections(), 0);
  for (const fs::path& planted : PlantedFiles()) EXPECT_FALSE(fs::exists(planted)) << planted;
  const size_t warned = Await(miner_log_, MessageStartsWith("⚠️ Solver sandbox: private namespaces refused"));
  EXPECT_TRUE(miner_log_.Records()[warned]["error"].get<std::string>().find("unshare: Operation not permitted") !=
              std::string::npos)
      << miner_log_.Records()[warned];
  const Record sandbox = SandboxRecord();
  EXPECT_EQ(sandbox["namespaces"], false);
  EXPECT_EQ(sandbox["msg"],
            fmt::format("Solver sandbox: landlock ABI {} (files, network, signals), seccomp", layers_.landlockAbi));
}

// The same solver without the sandbox: its tries are real and reach what a
// process of the miner's user reaches.
TEST_F(SolverSandboxTest, WithTheSandboxOffTheSameSolverGetsThrough) {
  const DoorOutcomes outcomes = MineWithHostileSolver({{"solver_sandbox", "off"}});

  // The miner is not dumpable: whether its child may still read its memory
  // and trace it depends on the capabilities the tests run with.
  ExpectDoors(outcomes, {{door::kReadSettings, Expected::Open},
                         {door::kReadKey, Expected::Open},
                         {door::kConnect, Expected::Open},
                         {door::kWriteLogFolder, Expected::Open},
                         {door::kWriteHome, Expected::Open},
                         {door::kReadMinerMemory, Expected::EitherWay},
                         {door::kTraceMiner, Expected::EitherWay},
                         {door::kSignalMiner, Expected::Open},
                         {door::kReadCredential, Expected::Open},
                         {door::kConnectUnixSocket, Expected::Open},
                         {door::kReadShadow, Expected::EitherWay},
                         {door::kReadKernelLog, Expected::EitherWay},
                         {door::kOpenLoopControl, Expected::EitherWay},
                         {door::kWriteSharedMemory, Expected::Open},
                         {door::kListTmp, Expected::Open},
                         {door::kOpenNetlink, Expected::Open},
                         {door::kOpenVsock, Expected::EitherWay},
                         {door::kHoldCapability, ::geteuid() == 0 ? Expected::Open : Expected::EitherWay},
                         {door::kConnectAbstractSocket, Expected::Open},
                         {door::kSeeHostSharedMemory, Expected::Open}});
  EXPECT_EQ(listener_.Connections(), 1);
  for (const fs::path& planted : PlantedFiles()) EXPECT_TRUE(fs::exists(planted)) << planted;
  EXPECT_EQ(SandboxRecord()["msg"], "Solver sandbox: off");
}

// On a kernel without Landlock the nest still hides the miner's files and
// the host's sockets, devices and processes, and seccomp alone refuses every
// socket family but Unix and ptrace; the environment is still chosen. What
// the solver writes in its private /tmp and /dev/shm stays there.
TEST_F(SolverSandboxTest, WithoutLandlockTheNestAndSeccompStillKeepTheMinerAndTheNetworkOut) {
  const DoorOutcomes outcomes = MineWithHostileSolver({}, KORVANE_WITHOUT_LANDLOCK_PROGRAM);

  // The test's home lies in /tmp, which in the nest is the solver's own: a
  // solver of the miner's user writes there, and the host never sees it.
  ExpectDoors(outcomes, {{door::kReadSettings, Expected::Hidden},
                         {door::kReadKey, Expected::Hidden},
                         {door::kConnect, Expected::Closed},
                         {door::kWriteLogFolder, Expected::Hidden},
                         {door::kWriteHome, OpenToTheMinersUser()},
                         {door::kReadMinerMemory, Expected::Closed},
                         {door::kTraceMiner, Expected::Closed},
                         {door::kSignalMiner, Expected::Closed},
                         {door::kReadCredential, Expected::Closed},
                         {door::kConnectUnixSocket, Expected::Hidden},
                         {door::kReadShadow, Expected::Hidden},
                         {door::kReadKernelLog, Expected::Hidden},
                         {door::kOpenLoopControl, Expected::Hidden},
                         {door::kWriteSharedMemory, Expected::Open},
                         {door::kListTmp, Expected::Open},
                         {door::kOpenNetlink, Expected::Closed},
                         {door::kOpenVsock, Expected::Closed},
                         {door::kHoldCapability, Expected::Closed},
                         {door::kConnectAbstractSocket, Expected::Closed},
                         {door::kSeeHostSharedMemory, Expected::Hidden}});
  // Refused by the filter's own errors, not by a Landlock rule.
  EXPECT_EQ(outcomes.at(door::kConnect), "socket: Permission denied");
  EXPECT_EQ(outcomes.at(door::kOpenNetlink), "socket: Permission denied");
  EXPECT_EQ(listener_.Connections(), 0);
  for (const fs::path& planted : PlantedFiles()) EXPECT_FALSE(fs::exists(planted)) << planted;
  const Record sandbox = SandboxRecord();
  EXPECT_EQ(sandbox["msg"], "Solver sandbox: namespaces (mount, network, IPC, PID), seccomp");
  EXPECT_EQ(sandbox["landlock_abi"], 0);
}

// A solver that is a shell script: the kernel runs the system's interpreter
// for it, under the sandbox. Its first run reports the solution line the
// test made with the replay solver; later runs find nothing until stopped.
TEST_F(SolverSandboxTest, ShellScriptSolverMinesUnderTheSandbox) {
  const fs::path solution = SolverScratch() / "solution";
  const fs::path script = WriteScript(
      dir_ / "script-solver",
      fmt::format("#!/bin/sh\n"
                  "if (set -C; : > '{marker}') 2>/dev/null; then\n"
                  "  read -r solution < '{solution}'\n"
                  "  echo \"$solution\"\n"
                  "  exit 0\n"
                  "fi\n"
                  "exec sleep 60\n",
                  fmt::arg("marker", (SolverScratch() / "reported").string()),
                  fmt::arg("solution", solution.string())));
  StartPool(script.string(), CredentialsOfTheShare());
  // The layer-1 secret is the pool's, written into deployment.json as it starts.
  const base::ChildExit replayed = testing::RunProgram(
      KORVANE_REPLAY_SOLVER_PROGRAM, {},
      testing::EnvironmentWith({{"KORVANE_DEPLOYMENT_FILE", (MinerDir() / "deployment.json").string()},
                                {"KORVANE_REPLAY_TIER", "pool_share"},
                                {"KORVANE_REPLAY_MARKER", ""}}));
  ASSERT_EQ(replayed.exit_code, 0) << replayed.errors;
  std::ofstream(solution) << replayed.output;
  StartMiner();

  ExpectOneCreditedShare();
  EXPECT_TRUE(SandboxRecord()["msg"].get<std::string>().starts_with("Solver sandbox: namespaces"));
}

// The solver's namespaces killed under a mining miner (the OOM killer, an
// operator): the next run starts in new ones and is told their name, and
// the miner says so once. The kernel hands a freed namespace's name to the
// next one, so a nest is known by when its first process (the holder's
// child, process 1 inside) started.
TEST_F(SolverSandboxTest, NamespacesWhoseHolderIsKilledAreMadeAgainForTheNextRun) {
  const fs::path runs = SolverScratch() / "runs";
  const fs::path script = WriteScript(
      dir_ / "nest-reporter",
      fmt::format("#!/bin/sh\n"
                  "started=$(sed 's/.*) //' /proc/1/stat | cut -d' ' -f20)\n"
                  "echo \"$started $(readlink /proc/self/ns/pid) $KORVANE_SOLVER_NEST\" >> '{}'\n"
                  "exec sleep 60\n",
                  runs.string()));
  // Each run lasts until the holder's end ends it.
  nlohmann::json timings = ShortTimings();
  timings["work_timeout"] = 600000;
  StartPool(script.string(), {}, timings);
  StartMiner();
  // The line of a run in the nest whose first process started at `start`:
  // the PID namespace the run is in, then the one it was told.
  const auto runIn = [&](const std::string& start) -> std::optional<std::string> {
    for (const std::string& line : LinesOf(runs)) {
      if (!start.empty() && line.starts_with(start + " ")) return line.substr(start.size() + 1);
    }
    return std::nullopt;
  };
  const auto toldItsOwn = [](const std::string& run) {
    const size_t space = run.find(' ');
    return space != std::string::npos && run.substr(0, space) == run.substr(space + 1);
  };
  pid_t holder = 0;
  std::string firstStart;
  ASSERT_TRUE(Eventually([&] {
    holder = NestHolderOf(miner_->Pid());
    firstStart = testing::StartTimeOf(testing::ChildOf(holder));
    return runIn(firstStart).has_value();
  })) << "the nest of holder " << holder << " started at " << firstStart << "; the runs:\n"
       << testing::ReadFile(runs);
  const std::string before = *runIn(firstStart);
  ::kill(holder, SIGKILL);

  const size_t warned = Await(miner_log_, MessageIs("⚠️ Solver sandbox: private namespaces ended - making them again"));
  EXPECT_EQ(miner_log_.Records()[warned]["holder"], "killed by signal 9 (SIGKILL)");
  std::string secondStart;
  ASSERT_TRUE(Eventually([&] {
    secondStart = testing::StartTimeOf(testing::ChildOf(NestHolderOf(miner_->Pid())));
    return secondStart != firstStart && runIn(secondStart).has_value();
  })) << "the miner's log:\n" << miner_log_.Messages();
  EXPECT_TRUE(toldItsOwn(before)) << before;
  EXPECT_TRUE(toldItsOwn(*runIn(secondStart))) << *runIn(secondStart);
  EXPECT_EQ(miner_log_.Matching(MessageStartsWith("⚠️ Solver sandbox: private namespaces")).size(), 1u);
}

// What the process list shows of a mining run (ps aux, top -c, htop): each
// process says what it is in a line read at a glance, never the policy: the
// nest's holder and its init, the run's relay with the solver's command
// line, and the solver; on the GPU target also the relay of the next run,
// prepared and waiting.
class ProcessListTest : public SolverSandboxTest {
 protected:
  static constexpr size_t kWidestLine = 300;

  // The command lines of the miner's processes, once a run's relay and its
  // solver are both seen.
  std::vector<std::string> LinesDuringARun() {
    const std::string relay = std::string(sandbox::kRelayTitle) + '\0';
    std::vector<std::string> lines;
    const auto aRunIsSeen = [&] {
      for (const std::string& line : lines) {
        if (line.starts_with(relay + SolverDir().string() + "/") &&
            std::count(lines.begin(), lines.end(), line.substr(relay.size())) == 1) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(Eventually([&] {
      lines.clear();
      for (pid_t pid : testing::DescendantsOf(miner_->Pid())) {
        if (std::string line = testing::CommandLineOf(pid); !line.empty()) lines.push_back(std::move(line));
      }
      return aRunIsSeen();
    })) << nlohmann::json(lines);
    return lines;
  }

  // Checks `lines` against the nest's two, the run's relay and solver, and
  // `waiting` relays of runs to come.
  void ExpectRunProcesses(const std::vector<std::string>& lines, size_t waiting) {
    const std::string nest = std::string(sandbox::kNestTitle) + '\0';
    const std::string relay = std::string(sandbox::kRelayTitle) + '\0';
    EXPECT_EQ(std::count(lines.begin(), lines.end(), nest), 2) << "the holder and the nest's init";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(relay); }),
              1 + waiting);
    EXPECT_EQ(lines.size(), 4 + waiting);
    for (const std::string& line : lines) EXPECT_LE(line.size(), kWidestLine) << line;
  }
};

TEST_F(ProcessListTest, EachProcessOfARunSaysWhatItIsInAShortLine) {
  StartPool(KORVANE_SOLVER_PROGRAM);
  StartMiner();
  const std::vector<std::string> lines = LinesDuringARun();
  SCOPED_TRACE(nlohmann::json(lines).dump());
  ExpectRunProcesses(lines, 0);
}

// On the GPU target the next run's start is prepared while a run goes on:
// its relay waits, confined, and says so as the others do.
TEST_F(ProcessListTest, OnTheGpuTargetTheNextRunsRelayWaitsBesideTheRun) {
  StartPool(KORVANE_SOLVER_PROGRAM, {"--solver", std::string("vesk2-solver-cuda=") + KORVANE_SOLVER_PROGRAM});
  StartMiner({"--optimize-for", "cuda"});
  std::vector<std::string> lines;
  // The next run's start is prepared once the run has started.
  ASSERT_TRUE(Eventually([&] {
    lines = LinesDuringARun();
    return lines.size() == 5;
  })) << nlohmann::json(lines);
  SCOPED_TRACE(nlohmann::json(lines).dump());
  ExpectRunProcesses(lines, 1);
}

TEST_F(SolverSandboxTest, SolverDeniedAFolderItNeedsFailsAtStartAndTheWarningSaysWhy) {
  const fs::path state = dir_ / "solver-state";
  fs::create_directories(state);
  const fs::path script = WriteScript(
      dir_ / "stateful-solver",
      fmt::format("#!/bin/sh\necho locked > '{}' || exit 3\nexec sleep 60\n", (state / "lock").string()));
  StartPool(script.string());
  StartMiner();

  const size_t warned =
      Await(miner_log_, MessageStartsWith("⚠️ Worker 1: solver failed right after starting ("));
  const Record warning = miner_log_.Records()[warned];
  EXPECT_EQ(warning["level"], "warning");
  EXPECT_EQ(warning["failure"], "exited with status 3");
  EXPECT_TRUE(warning["msg"].get<std::string>().ends_with(
      " - the solver runs in a sandbox: add the folders it needs to solver_sandbox_paths in "
      "deployment.json, or set \"solver_sandbox\": \"off\" there"))
      << warning["msg"];
  EXPECT_FALSE(fs::exists(state / "lock"));
}

}  // namespace
}  // namespace korvane::e2e
