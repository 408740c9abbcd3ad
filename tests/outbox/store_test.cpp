/*
 * Tests of Store, the on-disk side of the outbox. Prepare creates the folder, or narrows an
 * existing one, to owner-only. Save writes one private file per entry named by its hash, replacing
 * it on a second save, and Remove deletes it and accepts an already missing file. Load reads
 * entries back and moves what it cannot read into an "unreadable" subfolder without overwriting
 * anything there. Two helpers read a path's permission bits and list loaded hashes in sorted
 * order.
 */
#include "outbox/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "entry_samples.hpp"
#include "support/temp_dir.hpp"

namespace korvane::outbox {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempDir;
using testing::SampleEntry;

mode_t ModeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Masks off the file type bits, e.g. a directory's st_mode 040700 gives 0700.
  return info.st_mode & 07777;
}

std::vector<std::string> Hashes(const Store::Contents& contents) {
  std::vector<std::string> hashes;
  for (const Entry& entry : contents.entries) hashes.push_back(entry.hash);
  // Sorted so comparisons do not depend on directory iteration order.
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

TEST(StoreTest, KeepsEachEntryInAPrivateFileNamedByItsHash) {
  TempDir dir;
  const Store store((dir / "outbox").string());
  ASSERT_TRUE(store.Prepare());
  Entry entry = SampleEntry(1);
  ASSERT_TRUE(store.Save(entry));
  entry.attempts = 2;
  // Same hash, same file: Load below returns attempts 2, so the second save replaced the first.
  ASSERT_TRUE(store.Save(entry));
  ASSERT_TRUE(store.Save(SampleEntry(2)));

  const fs::path file = dir / "outbox" / (entry.hash + ".json");
  EXPECT_EQ(ModeOf(dir / "outbox"), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);
  auto contents = store.Load();
  ASSERT_TRUE(contents);
  EXPECT_EQ(Hashes(*contents), (std::vector<std::string>{SampleEntry(1).hash, SampleEntry(2).hash}));
  const auto saved = std::find_if(contents->entries.begin(), contents->entries.end(),
                                  [&](const Entry& e) { return e.hash == entry.hash; });
  EXPECT_EQ(saved->attempts, 2);

  ASSERT_TRUE(store.Remove(entry.hash));
  // Removing a file that is already gone still reports success.
  ASSERT_TRUE(store.Remove(entry.hash));  // already gone
  EXPECT_FALSE(fs::exists(file));
}

TEST(StoreTest, PrepareNarrowsAFolderOthersCouldRead) {
  TempDir dir;
  fs::create_directories(dir / "outbox");
  // perms::all makes the folder 0777; Prepare must narrow an existing folder, not only set the
  // mode when creating it.
  fs::permissions(dir / "outbox", fs::perms::all);
  ASSERT_TRUE(Store((dir / "outbox").string()).Prepare());
  EXPECT_EQ(ModeOf(dir / "outbox"), 0700u);
}

// What a crash, a full disk or a hand edit may leave in the folder.
TEST(StoreTest, UnreadableFilesAreMovedAsideAndCrashLeftoversSorted) {
  TempDir dir;
  const fs::path folder = dir / "outbox";
  const Store store(folder.string());
  ASSERT_TRUE(store.Prepare());
  ASSERT_TRUE(store.Save(SampleEntry(1)));
  const Entry other = SampleEntry(2);
  // A valid entry under another entry's name, so name and content disagree.
  dir.WriteFile("outbox/" + SampleEntry(3).hash + ".json", EncodeEntry(other));  // wrong name
  // Truncated JSON.
  dir.WriteFile("outbox/" + SampleEntry(4).hash + ".json", "{\"version\":1,\"hash\":");
  // A file not named like an entry is moved aside too; the folder listing below shows it gone.
  dir.WriteFile("outbox/notes.txt", "operator's notes");
  // A temporary file a crash left whole, and one it left half written.
  dir.WriteFile("outbox/.tmp-" + SampleEntry(5).hash + ".json-abc123", EncodeEntry(SampleEntry(5)));
  dir.WriteFile("outbox/.tmp-" + SampleEntry(6).hash + ".json-def456", EncodeEntry(SampleEntry(6)).substr(0, 30));
  // And one that cannot be read (a link, never followed): it may be the
  // only copy, so it is kept for the operator.
  const std::string unreadableTemporary = ".tmp-" + SampleEntry(7).hash + ".json-ghi789";
  // The link's target does not exist.
  fs::create_symlink(folder / "elsewhere", folder / unreadableTemporary);
  fs::create_directories(folder / "unreadable");
  dir.WriteFile("outbox/unreadable/notes.txt", "moved aside earlier");

  auto contents = store.Load();
  ASSERT_TRUE(contents);
  EXPECT_EQ(Hashes(*contents), (std::vector<std::string>{SampleEntry(1).hash, SampleEntry(5).hash}));
  ASSERT_EQ(contents->unreadable.size(), 4u);
  for (const auto& unreadable : contents->unreadable) {
    EXPECT_EQ(fs::path(unreadable.file).parent_path(), folder / "unreadable") << unreadable.error.Text();
    // symlink_status, so a moved link counts as present although its target does not exist.
    EXPECT_TRUE(fs::exists(fs::symlink_status(unreadable.file)));
  }
  // Nothing the operator may want is overwritten.
  EXPECT_EQ(korvane::testing::ReadFile(folder / "unreadable" / "notes.txt"), "moved aside earlier");
  // A name clash in unreadable/ gets a ".1" suffix instead of overwriting.
  EXPECT_TRUE(fs::exists(folder / "unreadable" / "notes.txt.1"));
  // The link is moved as a link, not followed.
  EXPECT_TRUE(fs::is_symlink(folder / "unreadable" / unreadableTemporary));
  std::vector<std::string> left;
  for (const auto& file : fs::directory_iterator(folder)) left.push_back(file.path().filename().string());
  std::sort(left.begin(), left.end());
  // After Load the folder holds only the readable entries under their hash names and the
  // unreadable subfolder.
  EXPECT_EQ(left, (std::vector<std::string>{SampleEntry(1).hash + ".json", SampleEntry(5).hash + ".json",
                                            "unreadable"}));
}

}  // namespace
}  // namespace korvane::outbox
