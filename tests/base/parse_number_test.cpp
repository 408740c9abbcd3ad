/*
 * Checks that ParseInt64 accepts only an optionally signed decimal integer within the int64_t
 * range. ParseFloat64 accepts signed decimal and exponent forms plus infinity and NaN in any
 * letter case. Both refuse empty text, surrounding spaces, doubled signs and trailing characters.
 */
#include "base/parse_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane::base {
namespace {

TEST(ParseInt64Test, AcceptsSignedDecimalInRangeAndNothingElse) {
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"12", 12},
      {"-7", -7},
      {"+7", 7},
      {"0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"x", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseInt64(text), expected) << text;
}

TEST(ParseFloat64Test, AcceptsDecimalAndSpecialValuesButNoOverflow) {
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"2.5", 2.5},
      {"-1e-3", -1e-3},
      {"+4", 4.0},
      {"1234.5678", 1234.5678},
      {"Inf", std::numeric_limits<double>::infinity()},
      {"-inf", -std::numeric_limits<double>::infinity()},
      {"1e400", std::nullopt},
      {"", std::nullopt},
      {"1.5x", std::nullopt},
      {" 1", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseFloat64(text), expected) << text;
  // NaN never compares equal to itself, so it is checked with isnan instead of in the table.
  EXPECT_TRUE(std::isnan(ParseFloat64("NaN").value_or(0)));
}

}  // namespace
}  // namespace korvane::base
