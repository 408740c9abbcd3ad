#include "support/process_table.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  // Copying the buffer turns a read failed by a process that ended
  // meanwhile into a stream state rather than an exception.
  text << in.rdbuf();
  return text.str();
}

// The fields of a process's stat after its name, from its state on; none
// for a process that is gone. The name may itself hold blanks and
// parentheses, so the fields start after its last ") ".
std::vector<std::string> StatFields(const fs::path& process) {
  const std::string stat = ReadWhole(process / "stat");
  const size_t nameEnd = stat.rfind(") ");
  if (nameEnd == std::string::npos) return {};
  std::istringstream text(stat.substr(nameEnd + 2));
  std::vector<std::string> fields;
  for (std::string field; text >> field;) fields.push_back(field);
  return fields;
}

// The ID of every process, with its parent's.
std::vector<std::pair<pid_t, pid_t>> ProcessesAndParents() {
  std::vector<std::pair<pid_t, pid_t>> processes;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> stat = StatFields(it->path());
    if (stat.size() >= 2) processes.emplace_back(std::stoi(name), std::stoi(stat[1]));
  }
  return processes;
}

}  // namespace

std::vector<pid_t> DescendantsOf(pid_t parent) {
  const auto processes = ProcessesAndParents();
  std::vector<pid_t> found;
  std::vector<pid_t> parents = {parent};
  while (!parents.empty()) {
    const pid_t next = parents.back();
    parents.pop_back();
    for (const auto& [pid, ppid] : processes) {
      if (ppid != next) continue;
      found.push_back(pid);
      parents.push_back(pid);
    }
  }
  return found;
}

std::string CommandLineOf(pid_t pid) { return ReadWhole(fs::path("/proc") / std::to_string(pid) / "cmdline"); }

pid_t ChildOf(pid_t parent, const std::string& argument) {
  if (parent <= 0) return 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::vector<std::string> stat = StatFields(it->path());
    if (stat.size() < 2 || stat[1] != std::to_string(parent)) continue;
    const std::string arguments = ReadWhole(it->path() / "cmdline");
    if (arguments.find(argument) != std::string::npos) return std::stoi(it->path().filename().string());
  }
  return 0;
}

std::string StartTimeOf(pid_t pid) {
  if (pid <= 0) return "";
  const std::vector<std::string> stat = StatFields(fs::path("/proc") / std::to_string(pid));
  return stat.size() > 19 ? stat[19] : "";
}

}  // namespace korvane::testing
