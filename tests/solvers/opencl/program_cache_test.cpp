/*
 * Tests the on-disk cache of built OpenCL program binaries. Its folder is chosen from the
 * environment, and an entry is found only under its whole key. A damaged entry file reads as a
 * miss and is overwritten by the next Store, and Store sweeps away only temporaries that are old.
 * Each test opens a cache in a fresh temporary directory and stores Binary() under Key(). It then
 * edits or inspects the files directly, behind the cache's back.
 */
#include "opencl/program_cache.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "support/temp_dir.hpp"

namespace korvane::solveropencl {
namespace {

namespace fs = std::filesystem;

// Each field here is altered in turn by AnEntryIsFoundOnlyUnderItsWholeKey, which expects every
// change to give a different digest.
ProgramKey Key() {
  return ProgramKey{.platform_name = "Portable Computing Language",
                    .platform_version = "OpenCL 3.0 PoCL 3.1",
                    .device_name = "cpu",
                    .device_version = "OpenCL 3.0",
                    .driver_version = "3.1",
                    .source = "__kernel void attempts() {}",
                    .build_options = "-cl-std=CL1.2"};
}

// The 3000 bytes vary (byte n is n*7 kept to 8 bits, so byte 40 is 280 - 256 = 24). A single
// flipped byte deep inside the binary therefore changes its content.
base::Bytes Binary() {
  base::Bytes binary(3000);
  for (size_t n = 0; n < binary.size(); ++n) binary[n] = static_cast<uint8_t>(n * 7);
  return binary;
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(ProgramCacheTest, FolderComesFromTheOverrideThenXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> folder;
  };
  // The override wins even when XDG is set, and an XDG folder gets korvane/opencl appended. An
  // empty override and a relative XDG path are both ignored in favour of
  // HOME/.cache/korvane/opencl. With nothing set there is no folder at all.
  const Case cases[] = {
      {{{"KORVANE_OPENCL_CACHE_DIR", "/tests"}, {"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}},
       "/tests"},
      {{{"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/korvane/opencl"},
      {{{"KORVANE_OPENCL_CACHE_DIR", ""}, {"HOME", "/home/u"}}, "/home/u/.cache/korvane/opencl"},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.cache/korvane/opencl"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The lambda plays the part of getenv over the case's map, returning nullptr for unset names,
    // so the real environment is never read.
    const auto folder = ProgramCache::FolderFromEnvironment([&](const char* name) -> const char* {
      auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(folder, c.folder);
  }
}

TEST(ProgramCacheTest, AnEntryIsFoundOnlyUnderItsWholeKey) {
  testing::TempDir dir;
  const auto cache = ProgramCache::Open(dir / "cache").value();
  ASSERT_TRUE(cache.Store(Key(), Binary()).has_value());
  EXPECT_EQ(cache.Load(Key()), Binary());
  // The cache directory holds exactly one file, named by the key's digest plus ".bin".
  EXPECT_EQ(FileNames(dir / "cache"), std::vector<std::string>{Key().Digest() + ".bin"});

  // A new driver, device, platform, source or build option never gets an
  // old binary.
  const std::vector<std::function<void(ProgramKey&)>> changes = {
      [](ProgramKey& k) { k.platform_name += "x"; },  [](ProgramKey& k) { k.platform_version += "x"; },
      [](ProgramKey& k) { k.device_name += "x"; },    [](ProgramKey& k) { k.device_version += "x"; },
      [](ProgramKey& k) { k.driver_version = "3.2"; }, [](ProgramKey& k) { k.source += " "; },
      [](ProgramKey& k) { k.build_options = ""; },
      // Fields are length-prefixed: moving text from one to the next changes the key.
      [](ProgramKey& k) {
        // "cpu" + "OpenCL 3.0" and "cp" + "uOpenCL 3.0" concatenate to the same text. Only the
        // length prefixes keep the two keys apart.
        k.device_name = "cp";
        k.device_version = "uOpenCL 3.0";
      },
  };
  for (size_t n = 0; n < changes.size(); ++n) {
    ProgramKey changed = Key();
    changes[n](changed);
    EXPECT_NE(changed.Digest(), Key().Digest()) << n;
    EXPECT_FALSE(cache.Load(changed).has_value()) << n;
  }
}

TEST(ProgramCacheTest, ADamagedEntryIsTreatedAsAbsentAndReplacedByTheNextStore) {
  testing::TempDir dir;
  const auto cache = ProgramCache::Open(dir.Path()).value();
  const fs::path entry = cache.EntryPath(Key());
  ASSERT_TRUE(cache.Store(Key(), Binary()).has_value());
  const std::string intact = testing::ReadFile(entry);
  // The offsets in the damage table follow this layout: magic at 0, key digest at 8, length at 40,
  // binary digest at 48, and the binary from 80.
  constexpr size_t kHeader = 80;  // magic, key digest, length, binary digest
  ASSERT_EQ(intact.size(), kHeader + Binary().size());

  // Each damage keeps the first `keep` bytes (one more appends a byte) and
  // flips the lowest bit of the byte at `flip`, if any.
  struct Damage {
    const char* name;
    size_t keep;
    std::optional<size_t> flip;
  };
  const size_t whole = intact.size();
  const Damage damages[] = {
      {"empty", 0, {}},
      {"header cut short", kHeader - 1, {}},
      {"binary cut short", whole - 1, {}},
      {"a byte appended", whole + 1, {}},
      {"magic changed", whole, 0},
      {"key digest changed", whole, 8},
      {"length changed", whole, 40},
      {"binary digest changed", whole, 48},
      {"binary changed", whole, kHeader + 1000},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string damaged = intact.substr(0, damage.keep);
    // Only the "a byte appended" case keeps more than the whole file. substr then copies
    // everything and one extra byte is added.
    if (damage.keep > whole) damaged += 'x';
    if (damage.flip) damaged.at(*damage.flip) ^= 1;
    // The entry is overwritten directly, so Load sees the damage exactly as written.
    std::ofstream(entry, std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_FALSE(cache.Load(Key()).has_value());
    // The Store after each failed Load must replace the damaged file outright, or the following
    // Load would not return Binary().
    ASSERT_TRUE(cache.Store(Key(), Binary()).has_value());
    EXPECT_EQ(cache.Load(Key()), Binary());
  }
  // Only the entry is left, so none of the nine Stores has left a temporary file behind.
  EXPECT_EQ(FileNames(dir.Path()).size(), 1u) << "no temporary file is left behind";
}

TEST(ProgramCacheTest, StoringRemovesOnlyTemporariesLeftLongAgo) {
  testing::TempDir dir;
  const auto cache = ProgramCache::Open(dir.Path()).value();
  const fs::path old_temporary = dir.WriteFile(".tmp-killed-writer", "half");
  const fs::path new_temporary = dir.WriteFile(".tmp-writer-at-work", "half");
  // Only the first temporary is backdated, by two hours. The second keeps its fresh time, so the
  // sweep must go by age and not by name.
  fs::last_write_time(old_temporary, fs::file_time_type::clock::now() - std::chrono::hours(2));
  ASSERT_TRUE(cache.Store(Key(), Binary()).has_value());
  EXPECT_FALSE(fs::exists(old_temporary));
  EXPECT_TRUE(fs::exists(new_temporary));
}

TEST(ProgramCacheTest, TheFolderIsMadePrivateAndAFolderOthersMayWriteIsRefused) {
  testing::TempDir dir;
  const fs::path folder = dir / "made" / "cache";
  ASSERT_TRUE(ProgramCache::Open(folder).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // Open creates the missing "made" parent as well, and gives the cache folder mode 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // perms::all is 0777, so group and others may write. Open must then refuse the folder, and the
  // error names the path.
  fs::permissions(folder, fs::perms::all);
  auto refused = ProgramCache::Open(folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(),
            folder.string() + " must belong to this user and be writable by nobody else");
}

}  // namespace
}  // namespace korvane::solveropencl
