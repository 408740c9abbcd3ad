/*
 * Checks the dashboard's text helpers: digit grouping, integer and rate formatting, and durations
 * whose unit depends on their size.
 */
#include "dashboard/format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvane::dashboard {
namespace {

using namespace std::chrono_literals;

TEST(FormatTest, AddCommasGroupsFromTheEnd) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"7", "7"},
      {"999", "999"},
      {"1000", "1,000"},
      {"12345", "12,345"},
      {"123456", "123,456"},
      {"1234567", "1,234,567"},
  };
  // Commas go after every three digits counted from the right, so 12345 becomes 12,345. Empty text
  // stays empty.
  for (const auto& [text, expected] : cases) EXPECT_EQ(addCommas(text), expected) << text;
}

TEST(FormatTest, FormatNumber) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(formatNumber(n), expected) << n;
}

TEST(FormatTest, FormatRateRoundsToOneDecimal) {
  // Rounding happens before grouping, so 999.96 becomes 1000.0 and gains a comma.
  const std::pair<double, const char*> cases[] = {
      {0, "0.0"},          {12.34, "12.3"}, {1234.56, "1,234.6"}, {1234567.89, "1,234,567.9"},
      {999.96, "1,000.0"}, {0.05, "0.1"},  // 0.05 is stored above the half
  };
  for (const auto& [rate, expected] : cases) EXPECT_EQ(formatRate(rate), expected) << rate;
}

TEST(FormatTest, FormatRateLeavesNonNumbersAlone) {
  EXPECT_EQ(formatRate(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(formatRate(std::numeric_limits<double>::quiet_NaN()), "nan");
}

// Under a minute, the value is rounded to whole seconds with halves going to even, so 59.6 s shows
// as 60s. From a minute up, seconds drop their fraction, so 61.9 s gives 1m1s. From an hour up,
// seconds are left out and hours are not split into days.
TEST(FormatTest, FormatDuration) {
  const std::pair<base::Duration, const char*> cases[] = {
      {0s, "0s"},
      {45400ms, "45s"},
      {500ms, "0s"},  // exact half rounds to the even neighbour
      {1500ms, "2s"},
      {2500ms, "2s"},
      {59600ms, "60s"},  // still under a minute, so still in seconds
      {60s, "1m0s"},
      {61900ms, "1m1s"},
      {3599s, "59m59s"},
      {3600s, "1h0m"},
      {2h + 5min + 30s, "2h5m"},
      {25h + 1min + 1s, "25h1m"},
  };
  for (const auto& [duration, expected] : cases) {
    EXPECT_EQ(formatDuration(duration), expected) << duration.count();
  }
}

}  // namespace
}  // namespace korvane::dashboard
