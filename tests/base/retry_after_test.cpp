/*
 * Checks that ParseRetryAfter reads a Retry-After value either as whole seconds, with surrounding
 * spaces allowed, or as an HTTP date measured from the given now. Negatives, fractions, words and
 * empty text give no value.
 */
#include "base/retry_after.hpp"

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

using namespace std::chrono_literals;

TEST(RetryAfterTest, ReadsSecondsAndDatesAndNothingElse) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  const auto date = std::chrono::system_clock::from_time_t(1445412480);
  struct Case {
    const char* value;
    std::chrono::system_clock::time_point now;
    std::optional<Duration> wait;
  };
  // Huge second counts and far-off dates are both capped at 2^32 seconds. A date already past
  // gives a zero wait, not a negative one.
  const Case cases[] = {
      {"120", date, 120s},
      {" 7 ", date, 7s},
      {"0", date, 0s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", date - 30s, 30s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", date + 1h, 0s},
      {"99999999999999999999999", date, std::chrono::seconds(int64_t{1} << 32)},
      {"Wed, 21 Oct 4030 07:28:00 GMT", date, std::chrono::seconds(int64_t{1} << 32)},
      {"-5", date, std::nullopt},
      {"1.5", date, std::nullopt},
      {"soon", date, std::nullopt},
      {"", date, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRetryAfter(c.value, c.now), c.wait) << c.value;
  }
}

}  // namespace
}  // namespace korvane::base
