#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/child_process.hpp"
#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/result.hpp"
#include "sandbox/environment.hpp"
#include "sandbox/sandbox_policy.hpp"
#include "crypto/pool_encryption.hpp"
#include "solver/layer1.hpp"
#include "solver/solver_nest.hpp"
#include "solver/solver_result.hpp"

namespace korvane::solver {

// How the solver program is run. Built once, read only afterwards.
struct SolverConfig {
  std::string BinaryPath;
  // Handed to the program (argument and environment); 0 or less hands none.
  // The runner's own limit is the deadline of the context of each run.
  int64_t TimeoutMS = 30000;
  bool Verbose = false;
  bool NoHugePages = false;
  bool Benchmark = false;
  // GPU ID list for the CUDA build, passed on unchanged; empty for none.
  std::string GPUIDs;
  // Encrypts valid solutions for the pool; without it they stay in the clear.
  std::shared_ptr<const crypto::PoolEncryption> PoolEncryption;
  // Removes the program's layer-1 encryption of tensor C; without it no
  // reported solution can be read, so none is ever found.
  std::shared_ptr<const Layer1Cipher> Layer1;
  // How long an abandoned run has after SIGTERM before SIGKILL.
  base::Duration TerminationGracePeriod = std::chrono::seconds(2);
  // The confinement of every run; none runs the program with the miner's
  // own rights.
  std::optional<sandbox::SandboxPolicy> Sandbox;
  // The private namespaces the sandbox's runs share, when it has them: each
  // run enters the nest in place then, made again if its holder has ended.
  std::shared_ptr<SolverNest> Nest;
  // The part of the miner's environment the program gets; none: all of it.
  std::optional<sandbox::EnvironmentChoice> Environment;
  // When set, the program is told (KORVANE_DEPLOYMENT_FILE) to read its
  // settings from this file instead of finding deployment.json itself.
  std::string DeploymentFile;
  // Each run starts from a start its thread prepared during the run before
  // (base::StartAndPrepareNext): the next run's process starts and takes
  // the sandbox while this one goes on, so that the gap between runs is the
  // program's own start. Between runs, each thread that solves keeps one
  // such process, confined and waiting.
  bool PrepareNextStart = false;
};

// The settings for the program at `binaryPath`: a 30-second time-out, no
// flags, no GPU IDs, no pool encryption, no layer-1 cipher.
SolverConfig DefaultSolverConfig(std::string binaryPath);

// Runs the solver program on one seed at a time and turns what it reports
// into a verified solution. Holds nothing but its settings, so any number of
// runs may go on at once.
class Solver {
 public:
  explicit Solver(std::shared_ptr<const SolverConfig> config) : config_(std::move(config)) {}

  // Runs the program on a 240-byte seed until it ends or `ctx` is done. An
  // error means no result: a seed of the wrong length, a context already
  // done, a failed start, or a run abandoned because `ctx` ended (the program
  // is then stopped and reaped before this returns). Whatever goes wrong with
  // the program's output gives a result with Found false.
  base::Result<SolverResult> Solve(const base::ContextPtr& ctx,
                                   std::span<const uint8_t> solSeed) const;

  // Whether BinaryPath names an executable file.
  base::Status ValidateSolver() const;

 private:
  std::shared_ptr<const SolverConfig> config_;
};

std::shared_ptr<Solver> NewSolver(std::shared_ptr<const SolverConfig> config);

}  // namespace korvane::solver
