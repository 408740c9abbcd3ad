#pragma once

#include <filesystem>

#include "base/unique_fd.hpp"

namespace korvane::testing {

// A Unix socket listening at a path, the kind a system bus, a name resolver
// or a container daemon offers, or at an abstract name ("@name", the whole
// address's length); connections wait in its backlog, unserved.
class UnixListener {
 public:
  explicit UnixListener(const std::filesystem::path& path);

 private:
  base::UniqueFd fd_;
};

}  // namespace korvane::testing
