#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/duration.hpp"
#include "base/error.hpp"

namespace korvane::base {

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

// Keeps a cancellation callback registered; destroying it unregisters the
// callback and, when the callback is running on another thread, waits for it
// to finish, so whatever the callback touches may be freed afterwards.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<Context> context, uint64_t id);
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

 private:
  void Reset();

  std::weak_ptr<Context> context_;
  uint64_t id_ = 0;
};

// A cancellation signal with an optional deadline, derived from a parent:
// cancelling a parent cancels every context derived from it. Deadlines fire
// from one process-wide timer thread.
class Context : public std::enable_shared_from_this<Context> {
 public:
  // A context that is never done.
  static ContextPtr Background();
  static std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  static std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent,
                                                        Clock::time_point deadline);
  static std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Duration timeout);

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool IsDone() const;
  // "context canceled" or "context deadline exceeded" once done; empty before.
  std::optional<Error> Err() const;
  // Blocks until the context is done.
  void Done() const;
  // Blocks for at most `timeout`; true when the context is done.
  bool WaitFor(Duration timeout) const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Runs `callback` once when the context is done (at once, on this thread,
  // when it already is).
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> callback);

  // Public for std::make_shared only; use the factories above.
  struct Private {};
  Context(Private, std::optional<Clock::time_point> deadline);

 private:
  friend class CancelRegistration;
  friend class DeadlineTimer;

  static std::pair<ContextPtr, CancelFunc> Derive(const ContextPtr& parent,
                                                  std::optional<Clock::time_point> deadline);
  void Cancel(const Error& error);
  void Unregister(uint64_t id);

  const std::optional<Clock::time_point> deadline_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Error> error_;
  std::map<uint64_t, std::function<void()>> callbacks_;
  uint64_t next_id_ = 1;
  uint64_t running_id_ = 0;
  std::thread::id dispatch_thread_;
  CancelRegistration parent_link_;
};

}  // namespace korvane::base
