/*
 * Builds child environments and runs programs to their end for tests. Any failure to start, to
 * finish in time, or to be waited on is turned into an exception.
 */
#include "support/program_run.hpp"

#include <cstdlib>
#include <stdexcept>

namespace korvane::testing {

std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (const auto& entry : base::CurrentEnvironment()) {
    // An entry without '=' is matched on its whole text.
    const std::string name = entry.substr(0, entry.find('='));
    if (!overrides.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    // Example: with {"HOME":"/x","LANG":""}, both inherited values are dropped and only HOME=/x is
    // added back.
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

std::string SandboxedSanitizerOptions() {
  const char* options = std::getenv("ASAN_OPTIONS");
  // With no ASAN_OPTIONS set, the result is just a leading colon and the leak flag.
  return std::string(options ? options : "") + ":detect_leaks=0";
}

base::ChildExit RunProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, base::Duration limit) {
  auto child = base::ChildProcess::Start({.program = program, .args = args, .env = env});
  if (!child) throw std::runtime_error(child.error().Text());
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), limit);
  auto outcome = (*child)->Wait(ctx);
  // An outer failure means the context ended before the child exited; an inner one is an error
  // from the wait itself.
  if (!outcome) throw std::runtime_error(program + " did not end in time");
  if (!*outcome) throw std::runtime_error(outcome->error().Text());
  return **outcome;
}

}  // namespace korvane::testing
