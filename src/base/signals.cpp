/*
 * Turns SIGINT and SIGTERM into queue entries through a self-pipe. The handler writes the signal
 * number as one byte, and a detached thread reads the bytes and puts each one into the channel.
 */
#include "base/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace korvane::base {
namespace {

int g_signal_pipe[2] = {-1, -1};

// Runs in signal context: only async-signal-safe calls.
extern "C" void OnShutdownSignal(int signal) {
  const int saved_errno = errno;
  // The numbers of SIGINT and SIGTERM fit in one byte.
  const unsigned char value = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t ignored = ::write(g_signal_pipe[1], &value, 1);
  errno = saved_errno;
}

}  // namespace

void IgnoreSigpipe() {
  struct sigaction action{};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void ForwardShutdownSignals(Channel<int>& queue) {
  if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) std::abort();
  // With the write end non-blocking, a full pipe makes the handler's write fail instead of
  // blocking inside the signal handler.
  fcntl(g_signal_pipe[1], F_SETFL, fcntl(g_signal_pipe[1], F_GETFL) | O_NONBLOCK);

  std::thread([&queue] {
    unsigned char value = 0;
    for (;;) {
      ssize_t got = ::read(g_signal_pipe[0], &value, 1);
      if (got == 1) {
        queue.TryPut(value);
      } else if (got < 0 && errno != EINTR) {
        return;
      }
    }
  }).detach();

  struct sigaction action{};
  action.sa_handler = OnShutdownSignal;
  sigemptyset(&action.sa_mask);
  // Calls interrupted in other threads resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace korvane::base
