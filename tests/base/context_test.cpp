/*
 * Tests Context trees: cancellation flows from a parent to all descendants but never upward.
 * Deadlines are inherited, with the earlier one kept. OnCancel registrations run once and can be
 * withdrawn, and withdrawing one waits for a callback that is running. WaitFor wakes on
 * cancellation. Finished contexts free their memory before their deadline would pass.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvane::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesDescendantsNotAncestors) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  // Cancelling the middle context must end the grandchild and leave the parent running.
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithCancel(child);

  cancel_child();
  EXPECT_FALSE(parent->IsDone());
  EXPECT_TRUE(grandchild->IsDone());
  EXPECT_EQ(grandchild->Err()->Text(), "context canceled");
  EXPECT_TRUE(grandchild->Err()->Is(ErrorKind::Canceled));

  cancel_parent();
  cancel_parent();  // idempotent
  EXPECT_EQ(parent->Err()->Text(), "context canceled");
}

TEST(ContextTest, DeadlineFiresAndPassesToChildren) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  auto [child, cancel_child] = Context::WithTimeout(ctx, 1h);
  // The child asked for one hour but keeps the parent's 30 ms.
  EXPECT_EQ(child->Deadline(), ctx->Deadline());  // the earlier deadline wins
  EXPECT_FALSE(ctx->IsDone());
  EXPECT_TRUE(child->WaitFor(5s));
  EXPECT_EQ(child->Err()->Text(), "context deadline exceeded");
  EXPECT_TRUE(ctx->Err()->Is(ErrorKind::DeadlineExceeded));
  cancel();  // cancelling after the deadline keeps the deadline error
  EXPECT_TRUE(ctx->Err()->Is(ErrorKind::DeadlineExceeded));
}

TEST(ContextTest, ChildOfDoneParentIsDoneAtOnce) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto [child, cancel_child] = Context::WithTimeout(parent, 1h);
  EXPECT_TRUE(child->IsDone());
  EXPECT_EQ(child->Err()->Text(), "context canceled");
}

TEST(ContextTest, OnCancelRunsOnceAndNotAfterUnregistering) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int kept = 0, dropped = 0;
  auto keep = ctx->OnCancel([&] { ++kept; });
  { auto drop = ctx->OnCancel([&] { ++dropped; }); }
  cancel();
  cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto immediate = ctx->OnCancel([&] { ++late; });  // already done: runs at once
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, UnregisteringWaitsForARunningCallback) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> started = false, finished = false;
  // Held in a unique_ptr so that it can be destroyed while the callback is still sleeping on the
  // canceller thread.
  auto registration = std::make_unique<CancelRegistration>(ctx->OnCancel([&] {
    started = true;
    std::this_thread::sleep_for(100ms);
    finished = true;
  }));
  std::thread canceller([&] { cancel(); });
  while (!started) std::this_thread::yield();
  registration.reset();  // must not return while the callback still runs
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(ContextTest, WaitForWakesOnCancel) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx->WaitFor(10s));
  canceller.join();
  // Background is never done, so WaitFor returns false once its 1 ms has passed.
  EXPECT_FALSE(Context::Background()->WaitFor(1ms));
}

TEST(ContextTest, FinishedContextsReleaseTheirDeadlineAtOnce) {
  // Work items each get a long deadline and usually finish early; the memory
  // of a finished one must not stay held until its deadline.
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  // uordblks is the number of heap bytes currently allocated.
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 50000; ++i) {
    auto [ctx, cancel] = Context::WithTimeout(parent, 1h);
    cancel();
  }
  std::vector<ContextPtr> children;
  for (int i = 0; i < 50000; ++i) children.push_back(Context::WithTimeout(parent, 1h).first);
  cancel_parent();  // ends the children, which were never cancelled on their own
  children.clear();
  // 100,000 contexts with a one-hour deadline were made; the bound is 2 << 20, that is 2 MiB,
  // above the starting usage.
  EXPECT_LT(mallinfo2().uordblks, before + (2 << 20));
}

}  // namespace
}  // namespace korvane::base
