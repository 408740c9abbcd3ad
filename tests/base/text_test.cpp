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

TEST(ClipTest, KeepsShortTextAndCutsLongTextOnACharacterBoundary) {
  struct Case {
    std::string text;
    size_t limit;
    std::string clipped;
  };
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd… (5 bytes)"},
      // "é" is two bytes: a cut after its first byte keeps neither.
      {"abc\xc3\xa9z", 4, "abc… (6 bytes)"},
      // A four-byte character straddling the limit goes whole.
      {"a\xf0\x9f\x98\x80z", 3, "a… (6 bytes)"},
      // Bytes that are not UTF-8 at all are cut where the limit says.
      {"\x80\x80\x80\x80\x80\x80", 4, "\x80… (6 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clip(c.text, c.limit), c.clipped) << c.text;

  const std::string page(1 << 20, 'x');
  EXPECT_EQ(Clip(page), std::string(kOutsideTextLimit, 'x') + "… (1048576 bytes)");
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
