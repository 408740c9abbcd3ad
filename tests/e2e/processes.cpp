/*
 * Helpers for end-to-end tests that start child programs, wait for them and find processes by
 * where their program file lies. StartProgram and WaitForExit turn base::ChildProcess errors into
 * exceptions, while a child still running when the limit passes is an empty optional rather than
 * an error. MinerEnvironment clears every variable the miner reads before applying the caller's
 * overrides. ProcessesRunningFrom scans /proc, and KillProcessesRunningFrom sends SIGKILL to each
 * process it lists.
 */
#include "e2e/processes.hpp"

#include <signal.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "support/program_run.hpp"

namespace korvane::e2e {

std::unique_ptr<base::ChildProcess> StartProgram(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::vector<std::string>& env) {
  auto child = base::ChildProcess::Start({.program = program, .args = args, .env = env});
  if (!child) throw std::runtime_error("cannot start " + program + ": " + child.error().Text());
  return std::move(*child);
}

std::vector<std::string> MinerEnvironment(const std::filesystem::path& home,
                                          const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> all = {{"HOME", home.string()}};
  for (const char* name :
       {"NODE_URL", "POOL_ID", "POOL_NAME", "EXTERNAL_SOLVER_PATH", "WORKER_NAME", "MINER_NAME",
        "THREADS", "OPTIMIZE_FOR", "GPU_IDS", "DEBUG", "KORVANE_DEPLOYMENT_FILE"}) {
    // An empty value stands for removal, as the header describes, so a setting in the caller's own
    // environment cannot reach the miner.
    all[name] = "";
  }
  // The solvers the miner starts run in its sandbox. The miner itself ends
  // with _exit and is never leak-checked at its end anyway.
  all["ASAN_OPTIONS"] = testing::SandboxedSanitizerOptions();
  // Overrides are applied last, so they win over both the cleared names and HOME: {"THREADS", "2"}
  // ends as THREADS=2.
  for (const auto& [name, value] : overrides) all[name] = value;
  return testing::EnvironmentWith(all);
}

std::optional<base::ChildExit> WaitForExit(base::ChildProcess& child, base::Duration limit) {
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), limit);
  auto outcome = child.Wait(ctx);
  // An empty outer result means the context's deadline passed with the child still running; an
  // error inside it means the wait itself failed, and that throws.
  if (!outcome) return std::nullopt;
  if (!*outcome) throw std::runtime_error("waiting for a child failed: " + outcome->error().Text());
  return **outcome;
}

std::vector<pid_t> ProcessesRunningFrom(const std::filesystem::path& folder) {
  // The trailing slash keeps folder /a/b from matching a program in /a/bc; the absolute,
  // normalized form compares with the absolute targets of the exe links.
  const std::string prefix = std::filesystem::absolute(folder).lexically_normal().string() + "/";
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only wholly numeric entries are processes; names such as "self" or "sys" are skipped here.
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    // A zombie, or a process gone meanwhile, has no program link.
    std::error_code unreadable;
    const auto program = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    // A link this process may not read is skipped like a zombie's.
    if (!unreadable && program.string().starts_with(prefix)) found.push_back(pid);
  }
  return found;
}

void KillProcessesRunningFrom(const std::filesystem::path& folder) {
  for (pid_t pid : ProcessesRunningFrom(folder)) ::kill(pid, SIGKILL);
}

}  // namespace korvane::e2e
