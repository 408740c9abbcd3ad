#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace korvane::solveropencl {

// A listening Unix stream socket at `path`, replacing a file a dead host
// left there; only the owner may connect (mode 0600, in a 0700 folder).
base::Result<base::UniqueFd> ListenAt(const std::string& path);

base::Result<base::UniqueFd> ConnectTo(const std::string& path);

base::Status SendAll(int fd, std::string_view bytes);

// One whole frame of the host protocol, waiting at most until `deadline`.
base::Result<std::string> ReceiveFrame(int fd, base::Clock::time_point deadline);

// The user ID of the process at the other end.
base::Result<uid_t> PeerUid(int fd);

}  // namespace korvane::solveropencl
