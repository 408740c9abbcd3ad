#include "soak/process_probe.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace korvane::soak {
namespace {

std::optional<int64_t> NumberAfter(const std::string& line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  const size_t digits = line.find_first_of("0123456789", key.size());
  if (digits == std::string::npos) return std::nullopt;
  int64_t value = 0;
  std::from_chars(line.data() + digits, line.data() + line.size(), value);
  return value;
}

std::vector<std::string> DescriptorTargets(const std::filesystem::path& folder) {
  std::vector<std::string> targets;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code closed;
    auto target = std::filesystem::read_symlink(it->path(), closed);
    if (!closed) targets.push_back(target.string());
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

// The state letter and parent of /proc/<pid>/stat; the program name in
// parentheses may itself hold blanks and parentheses, so parsing starts
// after its last ')'.
bool IsZombieChildOf(const std::filesystem::path& stat_file, pid_t parent) {
  std::ifstream in(stat_file);
  // Read through getline, which turns a failed read into a stream state: a
  // process that exits meanwhile fails the read with ESRCH, and a stream
  // buffer iterator would throw that out of the whole run.
  std::string text;
  std::getline(in, text, '\0');
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 4 > text.size()) return false;
  const char state = text[name_end + 2];
  pid_t ppid = 0;
  const char* begin = text.data() + name_end + 4;
  std::from_chars(begin, text.data() + text.size(), ppid);
  return state == 'Z' && ppid == parent;
}

int64_t CountZombieChildren(pid_t parent) {
  int64_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (IsZombieChildOf(it->path() / "stat", parent)) ++count;
  }
  return count;
}

}  // namespace

std::optional<ProcessSample> SampleProcess(pid_t pid) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid);
  std::ifstream status(folder / "status");
  if (!status) return std::nullopt;
  ProcessSample sample;
  sample.pid = pid;
  bool found_rss = false;
  for (std::string line; std::getline(status, line);) {
    if (auto rss = NumberAfter(line, "VmRSS:")) {
      sample.resident_kib = *rss;
      found_rss = true;
    }
    if (auto threads = NumberAfter(line, "Threads:")) sample.threads = *threads;
  }
  // A zombie has no resident set line.
  if (!found_rss) return std::nullopt;
  sample.descriptor_targets = DescriptorTargets(folder / "fd");
  sample.descriptors = static_cast<int64_t>(sample.descriptor_targets.size());
  sample.zombie_children = CountZombieChildren(pid);
  return sample;
}

}  // namespace korvane::soak
