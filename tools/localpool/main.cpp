/*
 * Runs the local pool as a process: it handles help and argument errors, points the log at the
 * optional file, routes shutdown signals into a channel, starts the pool and then blocks until a
 * signal arrives, after which it destroys the pool and exits. Exit status is 0 after help or a
 * clean stop, 2 for bad arguments and 1 when the pool fails to start.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/logger.hpp"
#include "base/process_exit.hpp"
#include "base/signals.hpp"
#include "localpool/local_pool.hpp"
#include "localpool/options.hpp"

namespace korvane::localpool {
namespace {

// Exit status for argument errors, kept apart from the status 1 that start-up failures use.
constexpr int kUsageStatus = 2;

// Start-up failures go to standard error, and to the log when that is a file.
[[noreturn]] void Fail(const std::string& message, bool log_is_file) {
  fmt::print(stderr, "korvane-localpool: {}\n", message);
  // Only written to the log when it is a file; otherwise the log is standard error and the message
  // would appear there twice.
  if (log_is_file) base::log::Error("Local pool failed to start: {}", message);
  base::ExitProcess(1);
}

void OpenLog(const std::filesystem::path& file) {
  if (file.empty()) return;
  // O_APPEND keeps the records of earlier runs, mode 0600 applies only when the file is created,
  // and O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    // False because the log has not been redirected yet.
    Fail(fmt::format("cannot open log file {}: {}", file.string(), std::strerror(errno)), false);
  }
  base::Logger::Instance().SetOutput(fd);
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (IsHelpRequest(args)) {
    fmt::print("{}", Usage());
    return 0;
  }
  auto options = ParseOptions(args);
  if (!options) {
    fmt::print(stderr, "korvane-localpool: {}\nRun korvane-localpool --help for the options.\n",
               options.error());
    return kUsageStatus;
  }
  // Writing to a closed connection then returns an error instead of ending the process.
  base::IgnoreSigpipe();
  OpenLog(options->log_file);
  // Before any thread starts, so every thread inherits the handlers' setup.
  auto* signals = new base::Channel<int>(1);  // lives as long as the process
  base::ForwardShutdownSignals(*signals);

  auto pool = LocalPool::Start(*options);
  if (!pool) Fail(pool.error().Text(), !options->log_file.empty());

  // Blocks until the first shutdown signal is forwarded.
  signals->Receive(base::Context::Background());
  base::log::Info("Local pool stopping");
  // Destroying the pool stops its listeners and removes the ready file before the process exits.
  pool->reset();
  base::log::Info("Local pool stopped");
  base::ExitProcess(0);
}

}  // namespace
}  // namespace korvane::localpool

int main(int argc, char** argv) { return korvane::localpool::Main(argc, argv); }
