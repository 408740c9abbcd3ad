#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::soak {

// What /proc tells about one live process.
struct ProcessSample {
  pid_t pid = 0;
  int64_t resident_kib = 0;     // VmRSS
  int64_t descriptors = 0;      // entries of /proc/<pid>/fd
  // What each descriptor refers to ("pipe:[4711]", a path, ...), sorted; a
  // pipe or socket keeps its inode number for its whole life.
  std::vector<std::string> descriptor_targets;
  // What each socket among them is, by its target: "tcp 127.0.0.1:40211 ->
  // 127.0.0.1:53342 ESTABLISHED", "unix /path", or "unix" for an unnamed
  // one; a socket the kernel's tables no longer list is left out.
  std::map<std::string, std::string> sockets;
  int64_t threads = 0;          // Threads
  int64_t zombie_children = 0;  // children that ended and were not reaped
};

// Nothing when the process is gone or cannot be read.
std::optional<ProcessSample> SampleProcess(pid_t pid);

}  // namespace korvane::soak
