#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/result.hpp"
#include "outbox/drop_reason.hpp"
#include "outbox/entry.hpp"
#include "outbox/retry_delay.hpp"
#include "outbox/store.hpp"

namespace korvane::outbox {

// What one attempt to send a solution came to.
struct Answer {
  // The pool answered for good, accepting or refusing; otherwise the
  // solution is sent again.
  bool definite = false;
  bool accepted = false;
  std::optional<base::Duration> retryAfter;  // the wait the pool asked for
  std::optional<base::Error> error;          // why a transient attempt failed
  // A definite refusal because the pool has had this solution before.
  bool duplicate = false;
};

// How the outbox reaches the pool and reports what becomes of solutions.
// Every hook may be called from any of the outbox's threads.
struct Hooks {
  // One submission of `entry`, ended early when `ctx` is done.
  std::function<Answer(const base::ContextPtr& ctx, const Entry& entry)> send;
  // The pool's current epoch; 0 while it is not known.
  std::function<int64_t()> currentEpoch;
  // A solution had its definite answer. Not called for a solution sent
  // before (by an earlier run, or in an attempt whose answer was lost) that
  // the pool refuses as one it has had: its answer was given to that
  // attempt, and counting the refusal would count it twice.
  std::function<void(const Entry& entry, bool accepted)> answered;
  // A solution was given up without one, or a file could not be read.
  std::function<void(DropReason reason)> dropped;
  // A solution sent before, by this run or an earlier one, goes out again.
  std::function<void()> retried;
};

struct Config {
  std::string folder;     // <miner folder>/outbox
  size_t capacity = 10'000;
  int senders = 4;        // submissions under way at once
  RetryPolicy retry;
};

// Every network solution and pool share, from the moment it is found until
// the pool answers it for good or its epoch is over. Each is kept on disk
// first, so a process that ends leaves it to the next one, and sent by a
// small set of sender threads: network solutions first, then the oldest.
// A transient failure sends the same solution again later, with a growing
// wait. A solution's file goes only once the pool has answered or its epoch
// is over; a file that cannot be removed then is tried again, and a run that
// ends first leaves it to the next one, which neither counts the pool's
// answer twice nor drops it. A folder that cannot be written costs
// durability, never a solution of this process. Safe for concurrent use.
class Outbox {
 public:
  Outbox(Config config, Hooks hooks);
  // Stops the senders; what waits stays on disk.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Takes up what an earlier process left (entries of `epoch` and later
  // ones are sent again, older ones removed, unreadable files moved aside),
  // also from a folder that can be read but not written, and starts the
  // senders. Fails only when no sender thread can be started.
  base::Status Start(int64_t epoch);
  // Keeps `entry` and queues it for sending. An entry already waiting is
  // left as it is. After Stop the entry is still kept, for the next process.
  void Add(Entry entry);
  // Ends the senders, cutting short submissions under way; idempotent.
  void Stop();

  // Solutions waiting for the pool's answer.
  size_t Waiting() const;

 private:
  struct Queued {
    Entry entry;
    base::Clock::time_point due{};
    int64_t failures = 0;  // transient failures in a row in this process
    uint64_t order = 0;    // arrival, among solutions found at the same time
    bool sending = false;
    bool restored = false;  // kept by an earlier run
    // Answered or given up: only its file is left to remove.
    bool settled = false;
  };

  void restore(int64_t epoch);
  void senderLoop();
  // The waiting solution to send next, if one is due; sets `wakeAt` to when
  // the next one falls due otherwise.
  Queued* nextDueUnlocked(base::Clock::time_point now,
                           std::optional<base::Clock::time_point>& wakeAt);
  void handle(Queued item);
  void sendOnce(Queued item);
  void noteAnswer(const Queued& item, const Answer& answer);
  void retryLater(const Entry& entry, const Answer& answer);
  void waitForEpoch(const Entry& entry, int64_t currentEpoch);
  // Counts one more failure in a row and makes the solution due after the
  // wait that calls for; gives the wait.
  base::Duration postponeUnlocked(Queued& queued, std::optional<base::Duration> asked);
  // Ends a solution answered or given up, whose file's removal came to
  // `removed`: a file that could not be removed stays queued, settled, and
  // its removal is tried again after a wait.
  void settle(const Entry& entry, const base::Status& removed);
  void finish(const Entry& entry);
  void dropStale(const Entry& entry, int64_t currentEpoch);
  void evictBeyondCapacityUnlocked(std::vector<Entry>& evicted);
  void keep(const Entry& entry);
  // Warns once when writing starts to fail, again after it worked meanwhile.
  void noteDisk(const base::Status& written);

  const Config config_;
  const Hooks hooks_;
  const Store store_;
  // Done once the outbox stops; every submission runs under it.
  const std::pair<base::ContextPtr, base::CancelFunc> lifetime_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, Queued> waiting_;  // by hash
  uint64_t nextOrder_ = 0;
  bool diskFailing_ = false;
  bool stopping_ = false;
  std::mt19937_64 random_{std::random_device{}()};
  std::vector<std::thread> senders_;
};

}  // namespace korvane::outbox
