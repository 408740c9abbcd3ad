// Test helper: starts the program named on the command line as a child,
// publishes the child's process ID in a file, then waits until it is killed.
//   spawn_and_hold <pid file> <program> [arguments...]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/child_process.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  korvane::base::ChildProcessOptions options;
  options.program = argv[2];
  options.args.assign(argv + 3, argv + argc);
  options.env = korvane::base::CurrentEnvironment();
  auto child = korvane::base::ChildProcess::Start(options);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().Text().c_str());
    return 1;
  }
  const std::string pid_file = argv[1];
  std::ofstream(pid_file + ".tmp") << (*child)->Pid();
  std::filesystem::rename(pid_file + ".tmp", pid_file);
  for (;;) ::pause();
}
