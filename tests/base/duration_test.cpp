/*
 * Checks FormatDuration's compact text: hours, minutes and seconds in sequence with zero parts
 * kept after the leading unit, smaller values in ms, µs or ns with trailing zeros dropped, and a
 * minus for negatives.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

using namespace std::chrono_literals;

TEST(FormatDurationTest, CompactForms) {
  const std::pair<Duration, const char*> cases[] = {
      {0s, "0s"},          {30s, "30s"},         {60s, "1m0s"},           {5min, "5m0s"},
      {100ms, "100ms"},    {2500ms, "2.5s"},     {1h, "1h0m0s"},          {90min, "1h30m0s"},
      {1500ns, "1.5µs"},   {999ns, "999ns"},     {1234567ns, "1.234567ms"}, {-30s, "-30s"},
      {61001ms, "1m1.001s"}, {Duration(1), "1ns"},
  };
  for (const auto& [duration, text] : cases) {
    EXPECT_EQ(FormatDuration(duration), text) << duration.count();
  }
}

}  // namespace
}  // namespace korvane::base
