#pragma once

#include "base/channel.hpp"

namespace korvane::base {

// Ignores SIGPIPE for the whole process: a peer that closes a socket or pipe
// must give an error on write, not end the miner.
void IgnoreSigpipe();

// From now on SIGINT and SIGTERM no longer end the process; each one is put
// into `queue` without waiting and dropped when the queue is full. The queue
// must live until the process ends. Call at most once.
void ForwardShutdownSignals(Channel<int>& queue);

}  // namespace korvane::base
