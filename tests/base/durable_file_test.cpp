/*
 * Tests CreateFileDurably, which writes content to a temporary file beside the target and then
 * moves it onto the name without replacing whatever is there. Helpers list leftover temporaries
 * and read a path's permission bits; RunWithCallsRefused runs a body with chosen system calls
 * refused, either to force the link fallback or to stop the process just before the move.
 */
#include "base/durable_file.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "support/refused_calls.hpp"
#include "support/temp_dir.hpp"

namespace korvane::base {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;

// Collects names starting with kTemporaryFilePrefix, so a test can check that success leaves none
// behind and a crash leaves exactly one.
std::vector<std::string> TemporaryFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kTemporaryFilePrefix)) names.push_back(name);
  }
  return names;
}

mode_t ModeOf(const fs::path& path) {
  // lstat reports on a link itself, not its target; masking with 07777 keeps permission, setuid,
  // setgid and sticky bits and drops the file type.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(CreateFileDurablyTest, MakesTheWholeFileWithItsModeWhateverTheMask) {
  TempDir dir;
  // A mask of 0277 would strip group read from 0640, so reading 0640 back shows the mode is set
  // explicitly; the old mask is restored at once so other tests see the usual one.
  const mode_t previousMask = ::umask(0277);
  auto created = CreateFileDurably((dir / "a").string(), "first", 0640);
  ::umask(previousMask);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  EXPECT_EQ(*created, Creation::Created);
  EXPECT_EQ(ReadFile(dir / "a"), "first");
  EXPECT_EQ(ModeOf(dir / "a"), 0640u);
  EXPECT_TRUE(TemporaryFilesIn(dir.Path()).empty());
}

// Whatever holds the name, a file, a folder or a link (followed or not),
// stays as it was.
TEST(CreateFileDurablyTest, NeverReplacesWhatHoldsTheName) {
  TempDir dir;
  dir.WriteFile("file", "old");
  fs::create_directory(dir / "folder");
  // A dangling link: creation must not follow it and make "nowhere".
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink(dir / "file", dir / "link");
  for (const char* name : {"file", "folder", "dangling", "link"}) {
    auto created = CreateFileDurably((dir / name).string(), "new", 0600);
    ASSERT_TRUE(created.has_value()) << name << ": " << created.error().Text();
    EXPECT_EQ(*created, Creation::FoundExisting) << name;
  }
  EXPECT_EQ(ReadFile(dir / "file"), "old");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(fs::read_symlink(dir / "link"), dir / "file");
  EXPECT_TRUE(TemporaryFilesIn(dir.Path()).empty());
}

// Some file systems cannot refuse in the rename itself; a hard link, which
// never replaces, takes its place there.
TEST(CreateFileDurablyTest, WithoutANoReplaceRenameALinkMakesTheFile) {
  TempDir dir;
  const std::string path = (dir / "a").string();
  const int status = testing::RunWithCallsRefused(
      [&] {
        auto first = CreateFileDurably(path, "first", 0600);
        auto second = CreateFileDurably(path, "second", 0600);
        if (!first || *first != Creation::Created || !second || *second != Creation::FoundExisting) {
          throw std::runtime_error("unexpected outcome");
        }
      },
      {{.call = SYS_renameat2, .errorNumber = EINVAL}});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(dir / "a"), "first");
  // A link count of 1 shows the temporary's second name was removed after linking.
  EXPECT_EQ(fs::hard_link_count(dir / "a"), 1u);
  EXPECT_TRUE(TemporaryFilesIn(dir.Path()).empty());
}

// A process killed after the content is on the disk but before the move
// leaves the name as it was, no file or the old one whole, and a temporary
// file beside it.
TEST(CreateFileDurablyTest, ACrashBeforeTheMoveLeavesTheNameAsItWas) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "a file was there" : "no file was there");
    TempDir dir;
    if (existed) dir.WriteFile("a", "old");
    const int status = testing::RunWithCallsRefused(
        [&] { (void)CreateFileDurably((dir / "a").string(), "new content", 0600); },
        {{.call = SYS_renameat2}, {.call = SYS_rename}, {.call = SYS_link}, {.call = SYS_linkat}});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
    EXPECT_EQ(fs::exists(dir / "a"), existed);
    if (existed) {
      EXPECT_EQ(ReadFile(dir / "a"), "old");
    }
    const auto temporaries = TemporaryFilesIn(dir.Path());
    ASSERT_EQ(temporaries.size(), 1u);
    // The leftover's name embeds the target's name, tying it to the file it was meant to become.
    EXPECT_TRUE(temporaries[0].starts_with(".tmp-a-")) << temporaries[0];
    EXPECT_EQ(ReadFile(dir / temporaries[0]), "new content");
  }
}

}  // namespace
}  // namespace korvane::base
