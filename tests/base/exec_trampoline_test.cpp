#include "base/exec_trampoline.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

TEST(ExecTrampolineTest, AStartDescriptionTravelsWhole) {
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

TEST(ExecTrampolineTest, APreparedEnvironmentIsCountedWithItsEndMarks) {
  EXPECT_EQ(EncodePreparedEnvironment({"A=1", "B=two words"}), std::string("16:A=1\0B=two words\0", 19));
  EXPECT_EQ(EncodePreparedEnvironment({}), "0:");
}

}  // namespace
}  // namespace korvane::base
