#include "poolclient/restart_epochs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::poolclient {
namespace {

TEST(ParseEpochsFromErrorTest, FindsBothEpochsOrGivesZeros) {
  const std::string digits(300'000, '9');
  const std::string zeros(100'000, '0');
  struct Case {
    std::string message;
    std::pair<int64_t, int64_t> epochs;
  };
  const Case cases[] = {
      {"Solution epoch 300 does not match current epoch 301", {300, 301}},
      {"rejected: Solution epoch 7 does not match current epoch 9 (retry)", {7, 9}},
      {"Solution epoch 9223372036854775807 does not match current epoch 0",
       {INT64_MAX, 0}},
      {"solution epoch 300 does not match current epoch 301", {0, 0}},
      {"Solution epoch 300 does not match", {0, 0}},
      {"Solution epoch 300 does not match current epoch x", {0, 0}},
      {"Solution epoch 99999999999999999999 does not match current epoch 1", {0, 0}},
      {"Solution epoch 9223372036854775808 does not match current epoch 1", {0, 0}},
      {"Solution epoch -3 does not match current epoch 1", {0, 0}},
      {"", {0, 0}},
      // The first place where the whole sentence stands decides.
      {"Solution epoch x; Solution epoch 5 does not match current epoch 6", {5, 6}},
      {"Solution epoch 1 does not match current epoch 2, Solution epoch 3 does not match "
       "current epoch 4",
       {1, 2}},
      {"Solution epoch 99999999999999999999 does not match current epoch 1; Solution epoch 5 "
       "does not match current epoch 6",
       {0, 0}},
      // Digit runs of any length are read in one pass; one too large for
      // 64 bits is no epoch, leading zeros are.
      {"Solution epoch " + digits + " does not match current epoch 301", {0, 0}},
      {"Solution epoch 300 does not match current epoch " + digits, {0, 0}},
      {"Solution epoch " + zeros + "300 does not match current epoch 301", {300, 301}},
      {"Solution epoch " + digits, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseEpochsFromError(c.message), c.epochs) << c.message.substr(0, 120);
  }
}

TEST(ParseEpochsFromErrorTest, ReadsPastManyPartialSentences) {
  std::string message;
  for (int i = 0; i < 100'000; ++i) message += "Solution epoch 1 does not match ";
  message += "Solution epoch 2 does not match current epoch 3";
  EXPECT_EQ(ParseEpochsFromError(message), (std::pair<int64_t, int64_t>{2, 3}));
}

}  // namespace
}  // namespace korvane::poolclient
