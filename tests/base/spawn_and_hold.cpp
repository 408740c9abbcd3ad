// Test helper: starts the program named on the command line as a child,
// publishes the child's process ID in a file, then waits until it is killed.
//   spawn_and_hold <pid file> <program> [arguments...]
#include "base/child_process.hpp"
#include "support/held_child.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  return korvane::testing::HoldStartedChild({.program = argv[2],
                                             .args = {argv + 3, argv + argc},
                                             .env = korvane::base::CurrentEnvironment()},
                                            argv[1]);
}
