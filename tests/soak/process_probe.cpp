/*
 * SampleProcess reads /proc/<pid>/status for VmRSS and Threads, then follows each descriptor link
 * under fd. It looks up the socket links in the process's own net tables and scans /proc for
 * zombie children. It gives nothing when status cannot be opened or has no VmRSS line. A process
 * that goes away partway through leaves empty or partial lists instead of an error: directory
 * walks use error codes and reads go through streams.
 */
#include "soak/process_probe.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace korvane::soak {
namespace {

// The key must open the line, and parsing starts at the first digit after it: "VmRSS:\t  1234 kB"
// gives 1234. If from_chars fails, the value stays 0.
std::optional<int64_t> NumberAfter(const std::string& line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  const size_t digits = line.find_first_of("0123456789", key.size());
  if (digits == std::string::npos) return std::nullopt;
  int64_t value = 0;
  std::from_chars(line.data() + digits, line.data() + line.size(), value);
  return value;
}

// A descriptor closed between listing and reading its link fails read_symlink and is left out.
// Sorting lets two samples be compared entry by entry.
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

// An address of /proc/net/tcp ("0100007F:9CA3"): IPv4 in the host's byte
// order, the port in hex.
std::string TcpAddress(const std::string& hex) {
  const size_t colon = hex.find(':');
  if (colon != 8) return hex;
  const uint32_t ip = static_cast<uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
  const unsigned port = static_cast<unsigned>(std::stoul(hex.substr(colon + 1), nullptr, 16));
  return fmt::format("{}.{}.{}.{}:{}", ip & 0xff, (ip >> 8) & 0xff, (ip >> 16) & 0xff, ip >> 24, port);
}

std::string TcpState(const std::string& hex) {
  static const char* const kStates[] = {"?",         "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1",
                                        "FIN_WAIT2", "TIME_WAIT",   "CLOSE",    "CLOSE_WAIT", "LAST_ACK",
                                        "LISTEN",    "CLOSING"};
  // The kernel's state number indexes kStates: "0A" gives 10, LISTEN. Index 0 is unused, and a
  // number past the table comes back as its hex text.
  const unsigned state = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
  return state < std::size(kStates) ? kStates[state] : hex;
}

// What the sockets among `targets` are, from the process's view of the
// kernel's tables of TCP (IPv4 and IPv6) and Unix sockets.
std::map<std::string, std::string> DescribeSockets(const std::filesystem::path& net,
                                                   const std::vector<std::string>& targets) {
  std::map<std::string, std::string> wanted;
  for (const std::string& target : targets) {
    // "socket:[12345]" loses its 8-character prefix and trailing ']', giving the key "12345",
    // which is matched against the inode column.
    if (target.starts_with("socket:[")) wanted[target.substr(8, target.size() - 9)] = target;
  }
  std::map<std::string, std::string> sockets;
  if (wanted.empty()) return sockets;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(net / table);
    std::string line;
    // The first line of each table is a header.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The inode is the tenth whitespace-separated field.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (auto found = wanted.find(inode); found != wanted.end()) {
        sockets[found->second] =
            fmt::format("{} {} -> {} {}", table, TcpAddress(local), TcpAddress(remote), TcpState(state));
      }
    }
  }
  std::ifstream unix_table(net / "unix");
  std::string line;
  std::getline(unix_table, line);
  while (std::getline(unix_table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, path;
    // In the unix table the inode is the seventh field and the path the eighth. An unnamed socket
    // has no eighth field, so path stays empty.
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
    if (auto found = wanted.find(inode); found != wanted.end()) {
      sockets[found->second] = path.empty() ? "unix" : "unix " + path;
    }
  }
  return sockets;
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
  // Reading up to '\0' takes the whole file as one string.
  std::getline(in, text, '\0');
  const size_t name_end = text.rfind(')');
  // After ')' come a blank, the state letter, a blank and the parent pid, so the pid starts at
  // name_end + 4: ") Z 4321".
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
    // Only all-digit names under /proc are processes.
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
  // The count is taken from the links that could be read, so a descriptor closed during the walk
  // is not counted.
  sample.descriptor_targets = DescriptorTargets(folder / "fd");
  sample.descriptors = static_cast<int64_t>(sample.descriptor_targets.size());
  sample.sockets = DescribeSockets(folder / "net", sample.descriptor_targets);
  // Every sample walks all of /proc, reading one stat file per process.
  sample.zombie_children = CountZombieChildren(pid);
  return sample;
}

}  // namespace korvane::soak
