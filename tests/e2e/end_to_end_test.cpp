/*
 * Runs the pool and the miner of one test as child processes. StartPool must come first, since it
 * starts the pool on MinerDir() and only then adds to that folder's deployment.json, which
 * StartMiner's miner reads. Await and AwaitMinerExit turn timeouts into exceptions, Await naming
 * the log's messages. TearDown stops the miner, then processes still running from the test folder,
 * then the pool.
 */
#include "e2e/end_to_end_test.hpp"

#include <stdexcept>

#include "e2e/processes.hpp"
#include "support/vectors.hpp"

namespace korvane::e2e {

// Values are milliseconds, passed to the pool whole as the single --timings-ms argument that
// StartPool builds from them.
nlohmann::json ShortTimings() {
  return {{"checkin_interval", 100},           {"status_interval", 100},
          {"dashboard_interval", 60000},       {"assignment_check_interval", 60000},
          {"assignment_recovery_interval", 100}, {"assignment_request_timeout", 5000},
          {"retry_initial_delay", 50},         {"work_timeout", 5000},
          {"drain_limit", 1000}};
}

// The miner is reset first, then processes running from the test folder (solver children among
// them) are killed, and the pool goes last.
void EndToEndTest::TearDown() {
  miner_.reset();
  KillProcessesRunningFrom(dir_.Path());
  pool_.reset();
}

void EndToEndTest::StartPool(const std::string& solver, const std::vector<std::string>& options,
                             const nlohmann::json& timings) {
  // The solver and timings lead the pool's command line, and a test's own options follow them.
  std::vector<std::string> all = {"--solver", solver, "--timings-ms", timings.dump()};
  all.insert(all.end(), options.begin(), options.end());
  pool_ = std::make_unique<LocalPoolProcess>(dir_ / "pool", MinerDir(), dir_ / "pool.log", all);
  // The scratch folder must exist before its permissions are set: 01777 lets any user write there
  // with the sticky bit set, while 0755 lets other users enter and read the test folder.
  std::filesystem::create_directories(SolverScratch());
  // A miner run by root runs its solvers as another user: the test's folder
  // lets it pass, and the scratch folder lets it write.
  std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
  std::filesystem::permissions(SolverScratch(), std::filesystem::perms(01777));
  // The test solvers also read the shared test vectors and start programs of
  // the build tree.
  AddDeploymentSetting(MinerDir(), "solver_sandbox_paths",
                       {SolverScratch().string(), testing::TestVectorsPath().parent_path().string(),
                        KORVANE_BUILD_DIR});
}

void EndToEndTest::StartMiner(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env) {
  StartMinerThrough("", args, env);
}

void EndToEndTest::StartMinerThrough(const std::string& launcher,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env) {
  // A test's args are appended after these fixed ones, so the miner sees them last.
  std::vector<std::string> all = {"--miner-folder", MinerDir().string(),
                                  "--log-path",     LogDir().string(),
                                  "--threads",      "1",
                                  "--worker",       "e2e-worker",
                                  "--miner",        "e2e-miner"};
  all.insert(all.end(), args.begin(), args.end());
  // The replay solver reads these; only a test that asks for a replay sets them.
  std::map<std::string, std::string> overrides = {{"KORVANE_REPLAY_TIER", ""},
                                                  {"KORVANE_REPLAY_MARKER", ""}};
  // A test's env replaces the two replay variables blanked above; for example,
  // ReplayOnce("pool_share") sets both to a tier and a marker path.
  for (const auto& [name, value] : env) overrides[name] = value;
  const auto environment = MinerEnvironment(dir_.Path(), overrides);
  if (launcher.empty()) {
    miner_ = StartProgram(KORVANE_MINER_PROGRAM, all, environment);
  } else {
    // Through a launcher, the miner program becomes the launcher's first argument, ahead of the
    // miner's own arguments.
    all.insert(all.begin(), KORVANE_MINER_PROGRAM);
    miner_ = StartProgram(launcher, all, environment);
  }
}

std::map<std::string, std::string> EndToEndTest::ReplayOnce(const std::string& tier) const {
  return {{"KORVANE_REPLAY_TIER", tier},
          {"KORVANE_REPLAY_MARKER", (SolverScratch() / "replayed").string()}};
}

// Positions index the log's records from its start, so callers chain waits by passing a previous
// result (or result + 1 to skip that record).
size_t Await(JsonLog& log, const RecordMatch& match, size_t from, base::Duration limit) {
  if (auto position = log.WaitFor(match, limit, from)) return *position;
  throw std::runtime_error("no record with " + match.description + " after position " +
                           std::to_string(from) + "; the log's messages:\n" + log.Messages());
}

base::ChildExit EndToEndTest::AwaitMinerExit() {
  // An empty result means the miner had not exited within kLimit.
  auto exit = WaitForExit(*miner_, kLimit);
  if (!exit) throw std::runtime_error("the miner is still running");
  return *exit;
}

}  // namespace korvane::e2e
