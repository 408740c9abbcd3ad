/*
 * Starts the child and then never returns unless the start fails.
 */
#include "support/held_child.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace korvane::testing {

int HoldStartedChild(const base::ChildProcessOptions& options, const std::string& pidFile) {
  auto child = base::ChildProcess::Start(options);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().Text().c_str());
    return 1;
  }
  // The ID goes to a side file first and is then renamed, so a reader polling pidFile never sees a
  // partly written number.
  std::ofstream(pidFile + ".tmp") << (*child)->Pid();
  std::filesystem::rename(pidFile + ".tmp", pidFile);
  for (;;) ::pause();
}

}  // namespace korvane::testing
