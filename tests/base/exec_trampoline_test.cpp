/*
 * Round-trips start descriptions and prepared environments through their encoders and decoders,
 * and checks that malformed or cut input decodes to nothing.
 */
#include "base/exec_trampoline.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

TEST(ExecTrampolineTest, AStartDescriptionTravelsWhole) {
  // Seven bytes including a NUL, a colon, a newline and digits, so only length counting keeps them
  // whole; the empty confinement entry tests a zero-length item.
  const std::string filter("\0\x01:\n5:x", 7);
  const TrampolineStart start{.parent = 4321, .prepared = true, .confinement = {"landlock=7", "", filter, "rw=/a b"}};
  const auto decoded = DecodeTrampolineStart(EncodeTrampolineStart(start));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->parent, 4321);
  EXPECT_TRUE(decoded->prepared);
  EXPECT_EQ(decoded->confinement, start.confinement);
  EXPECT_EQ(DecodeTrampolineStart(EncodeTrampolineStart({.parent = 7}))->confinement, std::vector<std::string>{});
}

TEST(ExecTrampolineTest, AMalformedDescriptionIsRefused) {
  for (const std::string bytes : {"", "12", "12 1", "0 0\n", "-3 0\n", "12 2\n", "x 0\n", "12 0\n5:abc",
                                  "12 0\n-1:", "12 0\nabc", "12 0\n3:abc2"}) {
    EXPECT_FALSE(DecodeTrampolineStart(bytes).has_value()) << bytes;
  }
}

// A prepared start runs its program only with the whole environment: the
// parent calling the start off cuts the message short.
TEST(ExecTrampolineTest, APreparedEnvironmentCountsItsBytesAndIsTakenOnlyWhole) {
  const std::string message = EncodePreparedEnvironment({"A=1", "B=two words"});
  // "A=1" with its NUL takes 4 bytes and "B=two words" 12, giving the 16 in the prefix and 19
  // bytes overall.
  EXPECT_EQ(message, std::string("16:A=1\0B=two words\0", 19));
  EXPECT_EQ(DecodePreparedEnvironment(message), std::string_view(message).substr(3));
  EXPECT_EQ(DecodePreparedEnvironment(EncodePreparedEnvironment({})), "");
  for (const std::string& cut : {message.substr(0, message.size() - 1), message + "C", std::string("3:A=1"),
                                 std::string(""), std::string("16")}) {
    EXPECT_FALSE(DecodePreparedEnvironment(cut).has_value()) << cut;
  }
}

}  // namespace
}  // namespace korvane::base
