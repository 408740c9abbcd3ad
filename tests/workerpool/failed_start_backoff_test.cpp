/*
 * Drives FailedStartBackoff through a fixed sequence of run results, checking the wait After
 * returns for each and the log records it writes. Short failed runs start or extend a backoff that
 * doubles from the first delay up to the limit. A run past one second or a found solution ends it,
 * and only the start and the end of each backoff are logged.
 */
#include "workerpool/failed_start_backoff.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace korvane::workerpool {
namespace {

using namespace std::chrono_literals;

// An empty failure means the run ended normally.
WorkResult Ran(base::Duration duration, std::string failure = "", bool found = false) {
  WorkResult result;
  result.Duration = duration;
  result.RunFailure = std::move(failure);
  result.Found = found;
  return result;
}

const std::string kIll = "killed by signal 4 (SIGILL)";

TEST(FailedStartBackoffTest, DoublesUpToTheLimitAndEndsOnARealRun) {
  testing::LogCapture log;
  // The 3 comes back as worker_id in the records. The delay starts at 100ms and is limited to
  // 500ms.
  FailedStartBackoff backoff(3, 100ms, 500ms);
  struct Step {
    WorkResult result;
    base::Duration wait;
  };
  // Waits run 100, 200, 400, then 800 clipped to 500. Any failure text counts the same:
  // "permission denied" doubles just like SIGILL.
  const Step steps[] = {
      {Ran(5ms, kIll), 100ms},
      {Ran(5ms, kIll), 200ms},
      {Ran(5ms, "failed to start solver: exec: permission denied"), 400ms},
      {Ran(5ms, kIll), 500ms},
      {Ran(5ms, kIll), 500ms},
      // A quick run that ends normally neither waits nor ends the backoff.
      {Ran(300ms), 0ms},
      {Ran(5ms, kIll), 500ms},
      // A run that lasts past the first second ends it, failed or not, and
      // so does a solution.
      {Ran(2s, "exited with status 3"), 0ms},
      {Ran(5ms, kIll), 100ms},
      {Ran(5ms, "", true), 0ms},
      {Ran(5ms, kIll), 100ms},
      {Ran(1500ms), 0ms},
      {Ran(5ms, kIll), 100ms},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(backoff.After(steps[i].result), steps[i].wait) << "step " << i;
  }

  const auto records = log.Records();
  // Backoff begins at steps 0, 8, 10 and 12 (records 0, 2, 4, 6) and ends at steps 7, 9 and 11
  // (records 1, 3, 5). The ends count 6, 1 and 1 failed starts, since the count restarts after
  // each end.
  ASSERT_EQ(records.size(), 7u);
  for (size_t i : {0u, 2u, 4u, 6u}) {
    EXPECT_EQ(records[i]["level"], "warning");
    EXPECT_EQ(records[i]["worker_id"], 3);
    EXPECT_EQ(records[i]["failure"], kIll);
  }
  EXPECT_EQ(records[0]["msg"],
            "⚠️ Worker 3: solver failed right after starting (killed by signal 4 (SIGILL)) - "
            "waiting 100ms before the next run, up to 500ms while it keeps failing");
  EXPECT_EQ(records[1]["level"], "warning");
  EXPECT_EQ(records[1]["msg"], "🔄 Worker 3: solver runs again after 6 failed starts - backoff ended");
  EXPECT_EQ(records[3]["failed_starts"], 1);
  EXPECT_EQ(records[5]["failed_starts"], 1);
}

TEST(FailedStartBackoffTest, ALimitBelowTheFirstDelayKeepsTheFirstDelay) {
  // With the limit (10ms) below the first delay (100ms), the wait neither doubles nor drops to the
  // limit.
  FailedStartBackoff backoff(1, 100ms, 10ms);
  EXPECT_EQ(backoff.After(Ran(1ms, kIll)), 100ms);
  EXPECT_EQ(backoff.After(Ran(1ms, kIll)), 100ms);
}

}  // namespace
}  // namespace korvane::workerpool
