#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "e2e/deployment_file.hpp"
#include "e2e/json_log.hpp"
#include "e2e/local_pool_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace korvane::e2e {

// Every wait in these tests is bounded by this; it only guards against hangs.
inline constexpr auto kLimit = std::chrono::seconds(30);

// The miner's timings for these tests: check-ins, monitoring passes and
// assignment retries ten times a second. The scheduled assignment check
// stays long, because a pass that meets it under way finds the assignment
// out of date and pauses mining for a moment.
nlohmann::json ShortTimings();

// Polls `condition` until it holds (true) or kLimit passes (false).
inline bool Eventually(const std::function<bool()>& condition) {
  return testing::Eventually(condition, kLimit);
}

// Waits for a record of `log` at or after position `from` and gives its
// position; throws, naming the log's messages, when none comes within
// `limit`.
size_t Await(JsonLog& log, const RecordMatch& match, size_t from = 0,
             base::Duration limit = kLimit);

// One end-to-end run in a folder of its own: korvane-localpool and the
// built miner (assignment mode, one worker) as child processes, both
// logging JSON lines to files. Every process a test starts, solver children
// included, is killed in TearDown, also after a failure.
class EndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Starts the pool serving `solver` as every CPU solver build, with the
  // miner's timings and further pool `options`; the miner's settings let the
  // solver write to SolverScratch().
  void StartPool(const std::string& solver, const std::vector<std::string>& options = {},
                 const nlohmann::json& timings = ShortTimings());
  // Starts the miner on the pool's miner folder with `args` added; `env`
  // adds to or overrides the cleaned environment.
  void StartMiner(const std::vector<std::string>& args = {},
                  const std::map<std::string, std::string>& env = {});
  // As StartMiner, through `launcher`: a program that runs the command line
  // it is given, the miner's (none when empty).
  void StartMinerThrough(const std::string& launcher, const std::vector<std::string>& args = {},
                         const std::map<std::string, std::string>& env = {});
  // The environment that makes the replay solver report the vector solution
  // of `tier` once.
  std::map<std::string, std::string> ReplayOnce(const std::string& tier) const;

  void SignalMiner(int signal) const { miner_->Signal(signal); }
  // The miner's exit; throws when it is still running after kLimit.
  base::ChildExit AwaitMinerExit();

  std::filesystem::path MinerDir() const { return dir_ / "miner"; }
  std::filesystem::path LogDir() const { return dir_ / "logs"; }
  // A folder the solver's sandbox lets test solvers write to (their markers);
  // they may read the test vectors' folder and the build tree as well.
  std::filesystem::path SolverScratch() const { return dir_ / "solver-scratch"; }
  std::filesystem::path SolverDir() const { return MinerDir() / "solvers"; }

  testing::TempDir dir_;
  JsonLog miner_log_{dir_ / "logs" / "miner.log"};
  JsonLog pool_log_{dir_ / "pool.log"};
  std::unique_ptr<LocalPoolProcess> pool_;
  std::unique_ptr<base::ChildProcess> miner_;
};

}  // namespace korvane::e2e
