#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/attempt_search.hpp"
#include "crypto/hex.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "support/vectors.hpp"

namespace korvane::solveropencl {

// The built korvane-solver-opencl run as the miner runs it: the test's
// layer-1 secret in a settings file of its own, every device type (the CPU
// runtime here).
class OpenclProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const nlohmann::json settings = {
        {"layer1_secret", testing::TestVectors()["secrets"]["layer1_secret"]}};
    settings_path_ = dir_.WriteFile("deployment.json", settings.dump()).string();
  }

  // A run's environment with `cache` as the kernel cache and `host_idle_ms`
  // as the device host's idle time ("" for its default, "0" for no host).
  std::map<std::string, std::string> ProgramEnvironment(const solverprogram::Seed& seed,
                                                        const std::string& cache,
                                                        const std::string& host_idle_ms) const {
    return {{"KORVANE_DEPLOYMENT_FILE", settings_path_},
            {"KORVANE_OPENCL_DEVICE_TYPE", "all"},
            {"KORVANE_OPENCL_CACHE_DIR", cache},
            {"KORVANE_OPENCL_HOST_IDLE_MS", host_idle_ms},
            {"SOL_SEED", crypto::EncodeHex(seed)}};
  }

  // Runs `program` to its end in `environment`, changed by `changes`.
  static base::ChildExit RunIn(const std::string& program, std::map<std::string, std::string> environment,
                               const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& changes) {
    for (const auto& [name, value] : changes) environment[name] = value;
    return testing::RunProgram(program, args, testing::EnvironmentWith(environment));
  }

  testing::TempDir dir_;
  std::string settings_path_;
};

}  // namespace korvane::solveropencl
