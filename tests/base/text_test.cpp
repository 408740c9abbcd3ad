#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/filesystem.hpp"
#include "support/temp_dir.hpp"

namespace korvane::base {
namespace {

TEST(QuoteTest, EscapesLikeTheMinersMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"yes", R"("yes")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n", R"("tab\tnl\n")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& [input, quoted] : cases) EXPECT_EQ(Quote(input), quoted);
}

TEST(TrimSpaceTest, DropsAsciiWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(TrimSpace(" \t\r\n a b \v\f\n"), "a b");
  EXPECT_EQ(TrimSpace("\n\n"), "");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimSpace("x"), "x");
}

TEST(MakeDirectoriesTest, CreatesParentsWithModeAndRefusesFiles) {
  testing::TempDir dir;
  const auto nested = (dir / "a/b/c").string();
  ASSERT_TRUE(MakeDirectories(nested, 0755).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(MakeDirectories(nested, 0755).has_value());  // existing folder is fine

  dir.WriteFile("file", "x");
  auto below_file = MakeDirectories((dir / "file/sub").string(), 0755);
  ASSERT_FALSE(below_file.has_value());
  EXPECT_NE(below_file.error().Text().find("mkdir"), std::string::npos);
}

}  // namespace
}  // namespace korvane::base
