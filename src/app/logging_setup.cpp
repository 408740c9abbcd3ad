/*
 * Chooses where the process-wide logger writes and at what level. setupLogging writes to standard
 * output when no log folder is configured; otherwise PointOutputAtLogFile creates the folder and
 * opens "miner.log" in it for appending, and falls back to standard output if either step fails.
 * UseOutput switches the logger and closes the file it replaces, tracked in g_log_fd. The level
 * comes from the DEBUG environment variable.
 */
#include "app/logging_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/filesystem.hpp"
#include "base/logger.hpp"

namespace korvane::app {
namespace {

// The log file stays open for the life of the process; a later set-up (tests
// run several) closes the one it replaces.
int g_log_fd = -1;

void UseOutput(int fd) {
  base::Logger::Instance().SetOutput(fd);
  // The old file is closed only after the logger points elsewhere, and never when the same
  // descriptor is set again.
  if (g_log_fd >= 0 && g_log_fd != fd) ::close(g_log_fd);
  // Standard descriptors (0 to 2) are not recorded, so a later call never closes them.
  g_log_fd = fd > STDERR_FILENO ? fd : -1;
}

void PointOutputAtLogFile(const std::string& folder) {
  if (auto created = base::MakeDirectories(folder, 0755); !created) {
    base::log::Warning("Failed to create log directory {}: {}", folder, created.error());
    UseOutput(STDOUT_FILENO);
    return;
  }
  const std::string file = (std::filesystem::path(folder) / "miner.log").lexically_normal().string();
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    base::log::Warning("Failed to open log file {}: {}", file,
                       base::Error(fmt::format("open {}: {}", file, std::strerror(errno))));
    UseOutput(STDOUT_FILENO);
    return;
  }
  UseOutput(fd);
  base::log::Info("Logging to file: {}", file);
}

}  // namespace

void setupLogging(const config::Config& cfg) {
  if (cfg.LogPath.empty()) {
    UseOutput(STDOUT_FILENO);
  } else {
    PointOutputAtLogFile(cfg.LogPath);
  }

  const char* debug = std::getenv("DEBUG");
  const std::string_view level = debug == nullptr ? "" : debug;
  // Only these exact spellings turn on debug; "TRUE", any other value or an unset variable gives
  // Info.
  if (level == "true" || level == "1" || level == "yes") {
    base::Logger::Instance().SetLevel(base::LogLevel::Debug);
    base::log::Debug("Debug logging enabled");
  } else {
    base::Logger::Instance().SetLevel(base::LogLevel::Info);
  }
}

}  // namespace korvane::app
