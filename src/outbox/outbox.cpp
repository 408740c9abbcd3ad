#include "outbox/outbox.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <tuple>

#include "base/logger.hpp"

namespace korvane::outbox {
namespace {

base::LogEntry SolutionEntry(const Entry& entry) {
  return std::move(base::log::With("solution_hash", entry.hash)
                       .With("tier", TierName(entry.tier))
                       .With("epoch", entry.epoch));
}

// Network solutions first, then the oldest.
auto Rank(const Entry& entry, uint64_t order) {
  return std::tuple(entry.tier != Tier::NetworkSolution, entry.foundAtMs, order);
}

}  // namespace

Outbox::Outbox(Config config, Hooks hooks)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      store_(config_.folder),
      lifetime_(base::Context::WithCancel(base::Context::Background())) {}

Outbox::~Outbox() { Stop(); }

base::Status Outbox::Start(int64_t epoch) {
  restore(epoch);
  std::lock_guard lock(mu_);
  for (int i = 0; i < config_.senders; ++i) {
    try {
      senders_.emplace_back([this] { senderLoop(); });
    } catch (const std::system_error& error) {
      if (senders_.empty()) return base::Fail(std::string("cannot start a solution sender: ") + error.what());
      break;
    }
  }
  return {};
}

void Outbox::Stop() {
  std::vector<std::thread> senders;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    senders.swap(senders_);
  }
  lifetime_.second();
  changed_.notify_all();
  for (std::thread& sender : senders) sender.join();
}

size_t Outbox::Waiting() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(waiting_.begin(), waiting_.end(),
                                           [](const auto& item) { return !item.second.settled; }));
}

// A write that fails warns once, until writing works again; the solution
// stays queued in memory either way. A folder removed meanwhile is made again.
void Outbox::keep(const Entry& entry) {
  auto saved = store_.Save(entry);
  if (!saved && store_.Prepare()) saved = store_.Save(entry);
  noteDisk(saved);
}

void Outbox::noteDisk(const base::Status& written) {
  {
    std::lock_guard lock(mu_);
    const bool wasFailing = std::exchange(diskFailing_, !written.has_value());
    if (written || wasFailing) return;
  }
  base::log::WithError(written.error())
      .With("folder", config_.folder)
      .Warning("⚠️ Outbox folder cannot be written - solutions are kept in memory only");
}

void Outbox::restore(int64_t epoch) {
  // A folder that cannot be prepared (a disk remounted read-only after
  // errors) may still be read: what it holds is sent all the same.
  if (auto prepared = store_.Prepare(); !prepared) noteDisk(prepared);
  auto contents = store_.Load();
  if (!contents) {
    base::log::WithError(contents.error())
        .With("folder", config_.folder)
        .Warning("Outbox folder cannot be read - solutions kept by an earlier run are not sent");
    return;
  }
  if (contents->writeFailure) noteDisk(base::Fail(*contents->writeFailure));
  for (const auto& unreadable : contents->unreadable) {
    base::log::WithError(unreadable.error)
        .With("file", unreadable.file)
        .Warning("Unreadable outbox entry moved aside");
    hooks_.dropped(DropReason::Unreadable);
  }
  int64_t resent = 0;
  for (Entry& entry : contents->entries) {
    // An epoch the pool did not name decides nothing: all of them wait. A
    // later epoch than the pool's is no reason either: a node that is behind
    // at an epoch boundary names the earlier one.
    if (epoch > 0 && entry.epoch < epoch) {
      dropStale(entry, epoch);
      continue;
    }
    std::lock_guard lock(mu_);
    const std::string hash = entry.hash;
    auto [it, added] = waiting_.try_emplace(
        hash, Queued{.entry = std::move(entry), .due = base::Clock::now(), .order = nextOrder_++,
                     .restored = true});
    if (added) ++resent;
  }
  if (resent > 0) {
    base::log::With("count", resent)
        .With("epoch", epoch)
        .Info("Sending {} solutions kept by an earlier run", resent);
  }
}

void Outbox::Add(Entry entry) {
  {
    std::lock_guard lock(mu_);
    if (waiting_.contains(entry.hash)) return;
  }
  keep(entry);
  SolutionEntry(entry).Debug("Solution kept in the outbox");
  std::vector<Entry> evicted;
  {
    std::lock_guard lock(mu_);
    const std::string hash = entry.hash;
    waiting_.try_emplace(hash, Queued{.entry = std::move(entry), .due = base::Clock::now(),
                                      .order = nextOrder_++});
    evictBeyondCapacityUnlocked(evicted);
  }
  changed_.notify_one();
  for (const Entry& dropped : evicted) {
    const base::Status removed = store_.Remove(dropped.hash);
    SolutionEntry(dropped)
        .With("reason", DropReasonName(DropReason::Full))
        .With("capacity", config_.capacity)
        .Warning("Solution dropped");
    hooks_.dropped(DropReason::Full);
    settle(dropped, removed);
  }
}

// Beyond capacity, settled solutions whose files could not be removed are
// forgotten first (a later run finds the pool has them), then the oldest
// pool shares go; network solutions are never given up for room.
void Outbox::evictBeyondCapacityUnlocked(std::vector<Entry>& evicted) {
  auto rank = [](const Queued& queued) {
    return std::tuple(!queued.settled, Rank(queued.entry, queued.order));
  };
  while (waiting_.size() > config_.capacity) {
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      const Queued& queued = it->second;
      if (queued.sending || (!queued.settled && queued.entry.tier != Tier::PoolShare)) continue;
      if (oldest == waiting_.end() || rank(queued) < rank(oldest->second)) oldest = it;
    }
    if (oldest == waiting_.end()) return;
    if (!oldest->second.settled) evicted.push_back(std::move(oldest->second.entry));
    waiting_.erase(oldest);
  }
}

Outbox::Queued* Outbox::nextDueUnlocked(base::Clock::time_point now,
                                        std::optional<base::Clock::time_point>& wakeAt) {
  Queued* next = nullptr;
  for (auto& [hash, queued] : waiting_) {
    if (queued.sending) continue;
    if (queued.due > now) {
      wakeAt = wakeAt ? std::min(*wakeAt, queued.due) : queued.due;
      continue;
    }
    if (!next || Rank(queued.entry, queued.order) < Rank(next->entry, next->order)) next = &queued;
  }
  return next;
}

void Outbox::senderLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    std::optional<base::Clock::time_point> wakeAt;
    Queued* next = nextDueUnlocked(base::Clock::now(), wakeAt);
    if (!next) {
      if (wakeAt) {
        changed_.wait_until(lock, *wakeAt);
      } else {
        changed_.wait(lock);
      }
      continue;
    }
    next->sending = true;
    Queued item = *next;
    lock.unlock();
    handle(std::move(item));
    lock.lock();
  }
}

void Outbox::handle(Queued item) {
  if (item.settled) {
    settle(item.entry, store_.Remove(item.entry.hash));
  } else {
    sendOnce(std::move(item));
  }
}

// The first submission goes out whatever the epoch, so the pool's own
// verdict (and the restart a stale-epoch refusal asks for) comes as it
// always did; a solution is only sent again while its epoch is not older
// than the pool's.
void Outbox::sendOnce(Queued item) {
  Entry& entry = item.entry;
  const int64_t current = hooks_.currentEpoch();
  if (entry.attempts > 0 && current > 0 && entry.epoch < current) {
    dropStale(entry, current);
    return;
  }
  if (current > 0 && entry.epoch > current) {
    waitForEpoch(entry, current);
    return;
  }
  if (entry.attempts > 0) hooks_.retried();
  ++entry.attempts;
  // Counted on disk before it goes out: a process killed mid-submission
  // leaves the right count to the next one.
  keep(entry);
  const Answer answer = hooks_.send(lifetime_.first, entry);
  if (lifetime_.first->IsDone()) {
    // Stopping: the solution stays where it is, for the next process.
    std::lock_guard lock(mu_);
    if (auto it = waiting_.find(entry.hash); it != waiting_.end()) it->second.sending = false;
    return;
  }
  if (!answer.definite) {
    retryLater(entry, answer);
    return;
  }
  const base::Status removed = store_.Remove(entry.hash);
  noteAnswer(item, answer);
  settle(entry, removed);
}

void Outbox::noteAnswer(const Queued& item, const Answer& answer) {
  auto record = SolutionEntry(item.entry);
  record.With("attempts", item.entry.attempts);
  // Kept by an earlier run, it may have been sent though the disk could not
  // record the attempt.
  const bool sentBefore = item.restored || item.entry.attempts > 1;
  if (answer.duplicate && sentBefore) {
    record.Info("Solution already answered by pool");
    return;
  }
  record.With("accepted", answer.accepted).Info("Solution answered by pool");
  hooks_.answered(item.entry, answer.accepted);
}

base::Duration Outbox::postponeUnlocked(Queued& queued, std::optional<base::Duration> asked) {
  const double jitter = std::uniform_real_distribution<double>(0, 1)(random_);
  const base::Duration wait = RetryDelay(config_.retry, ++queued.failures, jitter, asked);
  queued.due = base::Clock::now() + wait;
  queued.sending = false;
  return wait;
}

void Outbox::retryLater(const Entry& entry, const Answer& answer) {
  base::Duration wait{};
  int64_t failures = 0;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(entry.hash);
    if (it == waiting_.end()) return;
    it->second.entry.attempts = entry.attempts;
    wait = postponeUnlocked(it->second, answer.retryAfter);
    failures = it->second.failures;
  }
  changed_.notify_one();
  auto record = SolutionEntry(entry);
  record.With("attempts", entry.attempts).With("retry_in", wait);
  if (answer.error) record.WithError(*answer.error);
  if (failures == 1) {
    record.Warning("⚠️ Solution submission failed - it will be sent again");
  } else {
    record.Debug("Solution submission failed again - it will be sent again");
  }
}

// A pool that names an earlier epoch than the solution's is behind (a node
// switched at an epoch boundary): it would refuse the solution as of the
// wrong epoch, so the solution waits until the pool catches up.
void Outbox::waitForEpoch(const Entry& entry, int64_t currentEpoch) {
  base::Duration wait{};
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(entry.hash);
    if (it == waiting_.end()) return;
    wait = postponeUnlocked(it->second, std::nullopt);
  }
  changed_.notify_one();
  SolutionEntry(entry)
      .With("current_epoch", currentEpoch)
      .With("retry_in", wait)
      .Debug("Solution waits for the pool to reach its epoch");
}

// Only a failure is noted: a file that was never written (the disk failed
// then) is removed without touching the disk, which says nothing of it.
void Outbox::settle(const Entry& entry, const base::Status& removed) {
  if (removed) {
    finish(entry);
    return;
  }
  noteDisk(removed);
  base::Duration wait{};
  {
    std::lock_guard lock(mu_);
    auto [it, added] = waiting_.try_emplace(entry.hash, Queued{.entry = entry, .order = nextOrder_++});
    it->second.settled = true;
    wait = postponeUnlocked(it->second, std::nullopt);
  }
  changed_.notify_one();
  SolutionEntry(entry)
      .WithError(removed.error())
      .With("retry_in", wait)
      .Debug("Outbox file of a settled solution not removed - it will be tried again");
}

// Last, after the hooks, so that an outbox with nothing waiting has counted
// everything.
void Outbox::finish(const Entry& entry) {
  std::lock_guard lock(mu_);
  waiting_.erase(entry.hash);
}

void Outbox::dropStale(const Entry& entry, int64_t currentEpoch) {
  const base::Status removed = store_.Remove(entry.hash);
  SolutionEntry(entry)
      .With("reason", DropReasonName(DropReason::Stale))
      .With("current_epoch", currentEpoch)
      .Info("Solution dropped");
  hooks_.dropped(DropReason::Stale);
  settle(entry, removed);
}

}  // namespace korvane::outbox
