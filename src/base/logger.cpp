/*
 * Implements the process-wide logger and the fluent record builder. LogEntry gathers fields and an
 * error; Write encodes the record outside the lock. WriteUnlocked then filters the record by level
 * and by the ended flag, hands it to the current writer under the mutex, and echoes it to standard
 * error when asked. Use swaps the writer and clears the ended flag that WriteLast sets.
 */
#include "base/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/process_exit.hpp"

namespace korvane::base {
namespace {

// Writes the whole line, resuming after partial writes and retrying on EINTR; an error or a
// zero-byte write silently drops the rest of the line.
Logger::Writer FdWriter(int fd) {
  return [fd](std::string_view line) {
    while (!line.empty()) {
      ssize_t written = ::write(fd, line.data(), line.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      line.remove_prefix(static_cast<size_t>(written));
    }
  };
}

}  // namespace

Logger& Logger::Instance() {
  // Never destroyed: threads may still log while the process ends.
  static Logger* logger = new Logger();
  return *logger;
}

Logger::Logger() : writer_(FdWriter(STDERR_FILENO)) {}

void Logger::SetLevel(LogLevel level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

LogLevel Logger::Level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

bool Logger::Enabled(LogLevel level) const {
  std::lock_guard lock(mutex_);
  return level <= level_;
}

// When the output is standard error itself, no second, echoed copy is written.
void Logger::SetOutput(int fd) { Use(FdWriter(fd), fd == STDERR_FILENO); }

void Logger::SetWriter(Writer writer) { Use(std::move(writer), false); }

void Logger::Use(Writer writer, bool writesToStderr) {
  std::lock_guard lock(mutex_);
  writer_ = std::move(writer);
  writes_to_stderr_ = writesToStderr;
  ended_ = false;
}

void Logger::Write(LogLevel level, std::string_view message, const std::vector<LogField>& fields,
                   const std::optional<Error>& error, Echo echo) {
  // The record is encoded before the lock is taken, so other threads wait only for the write.
  const std::string line =
      EncodeLogRecord(level, message, std::chrono::system_clock::now(), fields, error);
  std::lock_guard lock(mutex_);
  WriteUnlocked(level, line, echo);
}

void Logger::WriteLast(LogLevel level, std::string_view message, Echo echo) {
  const std::string line = EncodeLogRecord(level, message, std::chrono::system_clock::now(), {}, std::nullopt);
  std::lock_guard lock(mutex_);
  WriteUnlocked(level, line, echo);
  // The flag is set after this record is written, even when the level filtered the record, so
  // nothing written later gets through WriteUnlocked.
  ended_ = true;
}

void Logger::WriteUnlocked(LogLevel level, std::string_view line, Echo echo) {
  if (level > level_ || ended_) return;
  writer_(line);
  // Standard error is where the terminal and a service manager's journal
  // look when a start fails; the log file alone would hide why.
  if ((level == LogLevel::Fatal || echo == Echo::kStandardError) && !writes_to_stderr_) {
    FdWriter(STDERR_FILENO)(line);
  }
}

LogEntry& LogEntry::With(std::string key, LogValue value) {
  fields_.emplace_back(std::move(key), std::move(value));
  return *this;
}

LogEntry& LogEntry::WithError(const base::Error& error) {
  error_ = error;
  return *this;
}

LogEntry& LogEntry::OnStandardErrorToo() {
  echo_ = Logger::Echo::kStandardError;
  return *this;
}

void LogEntry::WriteFatal(const std::string& message) {
  Logger::Instance().Write(LogLevel::Fatal, message, fields_, error_);
  ExitProcess(1);
}

}  // namespace korvane::base
