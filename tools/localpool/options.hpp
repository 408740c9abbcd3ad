#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "localpool/credentials.hpp"

namespace korvane::localpool {

// A file served by the solver download location under `name`.
struct SolverFileOption {
  std::string name;
  std::filesystem::path path;
};

// Which pool listener the assignment service hands out as the node.
enum class NodeScheme { Https, Http };

struct Options {
  std::filesystem::path state_dir;  // certificates and the ready file
  std::filesystem::path miner_dir;  // receives deployment.json
  std::vector<SolverFileOption> solver_files;
  int64_t epoch = 300;
  // Epoch and credentials taken from a work seed instead of `epoch` and fresh
  // keys, so that recorded solutions of that seed are judged current.
  std::optional<EpochCredentials> seed_credentials;
  std::chrono::milliseconds epoch_interval{0};  // 0: the epoch moves only when told to
  bool serve_http = false;                      // pool API over plain HTTP as well
  NodeScheme node_scheme = NodeScheme::Https;
  bool refuse_assignment = false;
  int64_t not_trainer = 0;          // submissions answered "not_trainer" before any other verdict
  bool legacy_credentials = false;  // trainer_pk/trainer_pop instead of signer_pk/signer_pop
  nlohmann::json timings_ms;        // null, or the object passed on to the miner
  std::string metrics_listen;       // empty, or the miner's metrics_listen
  std::filesystem::path log_file;   // empty: standard error
  std::filesystem::path ready_file;
};

// The solver file names the miner asks for on x86, served by `--solver PATH`.
inline const std::vector<std::string>& DefaultSolverNames() {
  static const std::vector<std::string> names = {"vesk2-solver-avx2", "vesk2-solver-avx512"};
  return names;
}

// True when the arguments ask for the usage text.
bool IsHelpRequest(const std::vector<std::string>& args);

// Reads the arguments after the program name. Errors name the option and
// say what is wrong with its value.
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string Usage();

}  // namespace korvane::localpool
