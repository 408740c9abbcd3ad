#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace korvane::solveropencl {

// A listening Unix stream socket `name` in the folder open as `folder`,
// replacing a file a dead host left there; only the owner may connect
// (mode 0600, in a private folder).
base::Result<base::UniqueFd> ListenAt(int folder, const std::string& name);

// Why a connection could not be made: nobody listens at the name (the
// caller may start a host), or something else (a full backlog: the host
// takes no runs now).
enum class ConnectFailure { kNobodyListens, kOther };

// A connection to the socket `name` in the folder open as `folder`. Never
// waits: a host whose backlog is full is a failure, not a wait.
base::Result<base::UniqueFd> ConnectTo(int folder, const std::string& name);
ConnectFailure FailureOf(const base::Error& error);

// Sends all of `bytes`, waiting at most until `deadline` for room.
base::Status SendAll(int fd, std::string_view bytes, base::Clock::time_point deadline);

// Waits until `fd` can be read or `deadline` passes (false); every `period`
// `keep_waiting` is asked whether to go on (false ends the wait too).
bool AwaitReadable(int fd, base::Clock::time_point deadline, base::Duration period,
                   const std::function<bool()>& keep_waiting);

// One whole frame of the host protocol, waiting at most until `deadline`.
base::Result<std::string> ReceiveFrame(int fd, base::Clock::time_point deadline);

}  // namespace korvane::solveropencl
