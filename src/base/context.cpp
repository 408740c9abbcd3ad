/*
 * Implements cancellable contexts with optional deadlines. Derive makes a child that takes the
 * earlier of its own deadline and its parent's. It registers a callback on the parent, so
 * cancelling the parent reaches the child, and it schedules the deadline on the single
 * DeadlineTimer thread, which cancels the context through a weak pointer. Cancel keeps the first
 * error, wakes waiters and runs the callbacks one at a time without holding the lock.
 * CancelRegistration removes its callback when destroyed, and Unregister waits out a callback that
 * is running on another thread.
 */
#include "base/context.hpp"

#include <vector>

namespace korvane::base {

// The single thread that fires deadlines. It is created on first use and never
// destroyed, so it stays valid while the process ends without joining it.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance() {
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  void Schedule(Clock::time_point when, std::weak_ptr<Context> context) {
    std::lock_guard lock(mutex_);
    if (!thread_started_) {
      // Started under the lock on the first Schedule, so only one thread ever exists.
      std::thread([this] { Loop(); }).detach();
      thread_started_ = true;
    }
    // A multimap, because several contexts may share the same deadline.
    due_.emplace(when, std::move(context));
    changed_.notify_one();
  }

  // Drops the entry of a context that ended before its deadline, so contexts
  // made and finished at a high rate hold no memory until their deadlines.
  void Unschedule(Clock::time_point when, const std::weak_ptr<Context>& context) {
    std::lock_guard lock(mutex_);
    auto [first, last] = due_.equal_range(when);
    for (auto it = first; it != last; ++it) {
      // Two weak pointers match when neither owns before the other, meaning they share a control
      // block; this still holds after the context has expired.
      if (!it->second.owner_before(context) && !context.owner_before(it->second)) {
        due_.erase(it);
        return;
      }
    }
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        // With nothing due, the thread sleeps until Schedule notifies it.
        changed_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      // A copy: the entry may be dropped while this thread waits.
      const Clock::time_point next = first->first;
      if (Clock::now() < next) {
        // Wakes at the deadline, or earlier when Schedule adds an entry, then checks the head
        // again.
        changed_.wait_until(lock, next);
        continue;
      }
      std::weak_ptr<Context> weak = std::move(first->second);
      due_.erase(first);
      // Cancel is called without the timer lock, because Cancel calls Unschedule, which takes that
      // lock.
      lock.unlock();
      if (auto context = weak.lock()) context->Cancel(Error::DeadlineExceeded());
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::weak_ptr<Context>> due_;
  bool thread_started_ = false;
};

CancelRegistration::CancelRegistration(std::weak_ptr<Context> context, uint64_t id)
    : context_(std::move(context)), id_(id) {}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : context_(std::move(other.context_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    // Drops this registration's own callback before taking over the other one.
    Reset();
    context_ = std::move(other.context_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { Reset(); }

void CancelRegistration::Reset() {
  // id 0 marks an empty registration, such as the one OnCancel returns after running the callback
  // at once.
  if (id_ == 0) return;
  if (auto context = context_.lock()) context->Unregister(id_);
  id_ = 0;
  context_.reset();
}

Context::Context(Private, std::optional<Clock::time_point> deadline) : deadline_(deadline) {}

ContextPtr Context::Background() {
  static ContextPtr* background = new ContextPtr(std::make_shared<Context>(Private{}, std::nullopt));
  return *background;
}

std::pair<ContextPtr, CancelFunc> Context::Derive(const ContextPtr& parent,
                                                  std::optional<Clock::time_point> deadline) {
  auto parent_deadline = parent->Deadline();
  // A parent deadline of 10 s against a requested 20 s gives 10 s; when no deadline is requested,
  // the parent's is used.
  if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
  auto child = std::make_shared<Context>(Private{}, deadline);
  std::weak_ptr<Context> weak = child;
  // Scheduled before linking to the parent: a parent that is already done
  // cancels the child at once, and that must find the entry to drop.
  if (deadline) DeadlineTimer::Instance().Schedule(*deadline, weak);
  // The parent is alive whenever its own callbacks run.
  Context* parent_raw = parent.get();
  // Kept in the child's parent_link_, so the link lasts as long as the child and is removed
  // through CancelRegistration.
  child->parent_link_ = parent->OnCancel([weak, parent_raw] {
    // Err is set by this point, because Cancel records error_ before it runs any callback.
    if (auto c = weak.lock()) c->Cancel(*parent_raw->Err());
  });
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->Cancel(Error::Canceled());
  };
  return {std::move(child), std::move(cancel)};
}

std::pair<ContextPtr, CancelFunc> Context::WithCancel(const ContextPtr& parent) {
  return Derive(parent, std::nullopt);
}

std::pair<ContextPtr, CancelFunc> Context::WithDeadline(const ContextPtr& parent,
                                                        Clock::time_point deadline) {
  return Derive(parent, deadline);
}

std::pair<ContextPtr, CancelFunc> Context::WithTimeout(const ContextPtr& parent, Duration timeout) {
  return Derive(parent, Clock::now() + timeout);
}

bool Context::IsDone() const {
  std::lock_guard lock(mutex_);
  return error_.has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void Context::Done() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return error_.has_value(); });
}

bool Context::WaitFor(Duration timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return error_.has_value(); });
}

CancelRegistration Context::OnCancel(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    // On a context that is already done, the callback runs at once on this thread, outside the
    // lock, and an empty registration is returned.
    if (!error_) {
      uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(callback));
      return CancelRegistration(weak_from_this(), id);
    }
  }
  callback();
  return {};
}

void Context::Cancel(const Error& error) {
  // Done before taking this context's lock, because Unschedule takes the timer's lock. When the
  // timer itself cancels, its entry is already gone and nothing matches.
  if (deadline_) DeadlineTimer::Instance().Unschedule(*deadline_, weak_from_this());
  std::unique_lock lock(mutex_);
  // Only the first error counts; later cancels do nothing.
  if (error_) return;
  error_ = error;
  // Lets a callback that unregisters itself or another callback avoid waiting on its own thread.
  dispatch_thread_ = std::this_thread::get_id();
  changed_.notify_all();
  while (!callbacks_.empty()) {
    // Each callback is taken out before it runs, so an Unregister for it finds nothing to erase.
    auto node = callbacks_.extract(callbacks_.begin());
    running_id_ = node.key();
    // Run unlocked, so callbacks may register, unregister or cancel other contexts without
    // deadlocking.
    lock.unlock();
    node.mapped()();
    lock.lock();
    running_id_ = 0;
    // Wakes any Unregister call waiting for this callback to finish.
    changed_.notify_all();
  }
}

void Context::Unregister(uint64_t id) {
  std::unique_lock lock(mutex_);
  if (callbacks_.erase(id) > 0) return;
  // On the dispatching thread, waiting for a running callback would wait on itself.
  if (dispatch_thread_ == std::this_thread::get_id()) return;
  // Waits until any callback with this id has finished, so nothing it captured is used after the
  // registration is gone.
  changed_.wait(lock, [&] { return running_id_ != id; });
}

}  // namespace korvane::base
