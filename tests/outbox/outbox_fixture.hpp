/*
 * Test fixture for the outbox. FakePool stands in for the pool through the Hooks the outbox calls.
 * It replays a queue of scripted answers and records every send, answer, drop and retry under one
 * mutex, notifying a condition variable on each change so tests can block until an outcome shows
 * up. OutboxTest builds an Outbox over a temporary folder with a millisecond retry policy and the
 * fake's hooks, and lets tests check entry files and captured log records.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outbox/outbox.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace korvane::outbox::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A failure that is neither definite nor accepted, carrying a gateway error and, optionally, the
// delay the pool asked for; the tests expect the outbox to send such an entry again.
inline Answer Transient(std::optional<base::Duration> retryAfter = {}) {
  return Answer{.definite = false,
                .accepted = false,
                .retryAfter = retryAfter,
                .error = base::Error("HTTP 502: Bad Gateway")};
}
// A final verdict with no error; accepted=false is a refusal that ends the entry.
inline Answer Definite(bool accepted) {
  return Answer{.definite = true, .accepted = accepted, .retryAfter = {}, .error = {}};
}
// The refusal of a solution the pool has had before.
inline Answer Duplicate() {
  return Answer{.definite = true, .accepted = false, .retryAfter = {}, .error = {}, .duplicate = true};
}

// The pool as the outbox sees it: scripted answers (accepted once the script
// is used up), an epoch, and a record of what happened, with waits for it.
class FakePool {
 public:
  // Every hook captures this, so the FakePool must outlive any Outbox built from these hooks; each
  // recording hook goes through Record so waiters in WaitFor wake up.
  Hooks MakeHooks() {
    return Hooks{
        .send = [this](const base::ContextPtr& ctx, const Entry& entry) { return Send(ctx, entry); },
        .currentEpoch = [this] { return epoch.load(); },
        .answered =
            [this](const Entry& entry, bool accepted) {
              // One list per hash, so a test sees every verdict an entry got, e.g. {true} after
              // three transient failures and an acceptance.
              Record([&] { answered[entry.hash].push_back(accepted); });
            },
        .dropped = [this](DropReason reason) { Record([&] { dropped.push_back(reason); }); },
        .retried = [this] { Record([&] { ++retried; }); },
    };
  }

  // Appends rather than replaces, so answers scripted across calls are consumed by Send in order.
  void Script(std::initializer_list<Answer> answers) {
    std::lock_guard lock(mu);
    script.insert(script.end(), answers);
  }
  // Goes through Record so a Send blocked on hold wakes and re-checks its condition.
  void Hold(bool held) { Record([&] { hold = held; }); }

  // Waits up to 20 s for `condition`, checked under the lock.
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mu);
    // wait_for with a predicate returns the predicate's last value, so false means 20 s passed
    // without the condition; tests wrap it in ASSERT_TRUE.
    return changed.wait_for(lock, 20s, condition);
  }

  std::mutex mu;
  std::condition_variable changed;
  std::deque<Answer> script;
  bool hold = false;
  std::vector<std::string> sent;  // hashes, in order
  std::map<std::string, std::vector<bool>> answered;
  std::vector<DropReason> dropped;
  int retried = 0;
  // Atomic because the currentEpoch hook reads it without the mutex while tests assign it
  // directly; 300 matches the epoch most tests pass to Start.
  std::atomic<int64_t> epoch{300};

 private:
  template <class F>
  void Record(F change) {
    {
      std::lock_guard lock(mu);
      change();
    }
    // Notifies after the lock is released, so woken waiters do not block straight away on mu.
    changed.notify_all();
  }

  Answer Send(const base::ContextPtr& ctx, const Entry& entry) {
    // Recorded before waiting, so sent.size() reaching n tells a test the nth send is in flight
    // even while the pool is held.
    Record([&] { sent.push_back(entry.hash); });
    // The cancel callback only notifies, so a Send blocked by hold wakes when its context is
    // cancelled (as on Stop); wake is held until Send returns.
    auto wake = ctx->OnCancel([this] { Record([] {}); });
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return !hold || ctx->IsDone(); });
    // A cancelled send reports a transient failure without consuming a scripted answer.
    if (ctx->IsDone()) return Transient();
    // An exhausted script means acceptance, so tests script only the answers that differ.
    if (script.empty()) return Definite(true);
    Answer answer = script.front();
    script.pop_front();
    return answer;
  }
};

class OutboxTest : public ::testing::Test {
 protected:
  // Retries between 1 ms and 5 ms keep re-sends fast; folder_ is read here, so a test may repoint
  // it before calling Make.
  Outbox& Make(size_t capacity = 10'000, int senders = 4) {
    outbox_ = std::make_unique<Outbox>(
        Config{.folder = folder_.string(), .capacity = capacity, .senders = senders,
               .retry = {.initial = 1ms, .max = 5ms}},
        pool_.MakeHooks());
    return *outbox_;
  }
  bool OnDisk(const Entry& entry) const { return fs::exists(folder_ / (entry.hash + ".json")); }
  size_t Count(const std::string& message) const { return log_.WithMessage(message).size(); }

  korvane::testing::LogCapture log_;
  korvane::testing::TempDir dir_;
  fs::path folder_ = dir_ / "outbox";
  FakePool pool_;
  // Declared after pool_, so it is destroyed first, while the hooks' captured FakePool is still
  // alive.
  std::unique_ptr<Outbox> outbox_;
};

}  // namespace korvane::outbox::testing
