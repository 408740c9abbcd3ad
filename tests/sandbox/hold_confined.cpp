// Test helper: starts a program as the miner starts a solver, in a sandbox,
// publishes the process ID of the child it started in a file, then waits
// until it is killed.
//   hold_confined <pid file> <K> <K encoded policy entries, in hex> <program> [arguments...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "sandbox/child_confinement.hpp"
#include "support/held_child.hpp"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const int count = std::atoi(argv[2]);
  if (count < 0 || argc < 4 + count) return 2;
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) {
    const auto entry = korvane::crypto::DecodeHex(argv[3 + i]);
    if (!entry) return 2;
    entries.emplace_back(entry->begin(), entry->end());
  }
  auto policy = korvane::sandbox::DecodeSandboxPolicy(entries);
  if (!policy) {
    std::fprintf(stderr, "%s\n", policy.error().Text().c_str());
    return 2;
  }
  return korvane::testing::HoldStartedChild({.program = argv[3 + count],
                                             .args = {argv + 4 + count, argv + argc},
                                             .confinement = korvane::sandbox::ChildConfinement(*policy)},
                                            argv[1]);
}
