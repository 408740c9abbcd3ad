#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/log_record.hpp"
#include "base/log_value.hpp"

namespace korvane::base {

// The process-wide structured logger: one JSON record per line, written whole
// with a single write so records from many threads never interleave. A fatal
// record, and one written with `Echo::kStandardError`, also goes to standard
// error when the output is somewhere else.
class Logger {
 public:
  using Writer = std::function<void(std::string_view line)>;

  static Logger& Instance();

  void SetLevel(LogLevel level);
  LogLevel Level() const;
  bool Enabled(LogLevel level) const;

  // Records go to this descriptor, which the caller keeps open.
  void SetOutput(int fd);
  // Records go to `writer` (tests capture records this way).
  void SetWriter(Writer writer);

  // Whether a record also goes to standard error, where the terminal and a
  // service manager's journal look (the start and the end of the process).
  enum class Echo { kNone, kStandardError };

  void Write(LogLevel level, std::string_view message, const std::vector<LogField>& fields,
             const std::optional<Error>& error, Echo echo = Echo::kNone);

  // Writes the process's last record: every record after it is dropped
  // (until an output is set again), so threads still at work while the
  // process ends cannot follow it.
  void WriteLast(LogLevel level, std::string_view message, Echo echo);

 private:
  Logger();
  void Use(Writer writer, bool writesToStderr);
  void WriteUnlocked(LogLevel level, std::string_view line, Echo echo);

  mutable std::mutex mutex_;
  LogLevel level_ = LogLevel::Info;
  Writer writer_;
  bool writes_to_stderr_ = true;
  bool ended_ = false;
};

// A record under construction: fields and an error, then one of the level
// calls with a fmt-style message.
class LogEntry {
 public:
  LogEntry& With(std::string key, LogValue value);
  LogEntry& WithError(const base::Error& error);
  // The record goes to standard error too (see Logger::Echo).
  LogEntry& OnStandardErrorToo();

  template <class... Args>
  void Debug(fmt::format_string<Args...> format, Args&&... args) {
    Emit(LogLevel::Debug, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Info(fmt::format_string<Args...> format, Args&&... args) {
    Emit(LogLevel::Info, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Warning(fmt::format_string<Args...> format, Args&&... args) {
    Emit(LogLevel::Warning, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Error(fmt::format_string<Args...> format, Args&&... args) {
    Emit(LogLevel::Error, format, std::forward<Args>(args)...);
  }
  // At a level chosen at run time.
  template <class... Args>
  void Log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    Emit(level, format, std::forward<Args>(args)...);
  }
  // Writes the record and ends the process with status 1.
  template <class... Args>
  [[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
    WriteFatal(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  template <class... Args>
  void Emit(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    if (!Logger::Instance().Enabled(level)) return;
    Logger::Instance().Write(level, fmt::format(format, std::forward<Args>(args)...), fields_,
                             error_, echo_);
  }
  [[noreturn]] void WriteFatal(const std::string& message);

  std::vector<LogField> fields_;
  std::optional<base::Error> error_;
  Logger::Echo echo_ = Logger::Echo::kNone;
};

namespace log {

inline LogEntry With(std::string key, LogValue value) {
  return std::move(LogEntry().With(std::move(key), std::move(value)));
}
inline LogEntry WithError(const Error& error) { return std::move(LogEntry().WithError(error)); }

template <class... Args>
void Debug(fmt::format_string<Args...> format, Args&&... args) {
  LogEntry().Debug(format, std::forward<Args>(args)...);
}
template <class... Args>
void Info(fmt::format_string<Args...> format, Args&&... args) {
  LogEntry().Info(format, std::forward<Args>(args)...);
}
template <class... Args>
void Warning(fmt::format_string<Args...> format, Args&&... args) {
  LogEntry().Warning(format, std::forward<Args>(args)...);
}
template <class... Args>
void Error(fmt::format_string<Args...> format, Args&&... args) {
  LogEntry().Error(format, std::forward<Args>(args)...);
}
template <class... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
  LogEntry().Fatal(format, std::forward<Args>(args)...);
}

}  // namespace log
}  // namespace korvane::base
