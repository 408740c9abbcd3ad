// Test helper: starts a program as the miner starts a solver, in a sandbox,
// publishes the process ID of the child it started in a file, then waits
// until it is killed.
//   hold_confined <pid file> <K> <K encoded policy entries> <program> [arguments...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "sandbox/child_confinement.hpp"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int count = std::atoi(argv[2]);
  if (count < 0 || argc < 4 + count) return 2;
  auto policy = korvane::sandbox::DecodeSandboxPolicy(std::vector<std::string>(argv + 3, argv + 3 + count));
  if (!policy) {
    std::fprintf(stderr, "%s\n", policy.error().Text().c_str());
    return 2;
  }
  auto child = korvane::base::ChildProcess::Start({.program = argv[3 + count],
                                                   .args = {argv + 4 + count, argv + argc},
                                                   .confinement = korvane::sandbox::ChildConfinement(*policy)});
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().Text().c_str());
    return 1;
  }
  const std::string pid_file = argv[1];
  std::ofstream(pid_file + ".tmp") << (*child)->Pid();
  std::filesystem::rename(pid_file + ".tmp", pid_file);
  for (;;) ::pause();
}
