// The folder checks of the kernel cache and the device hosts' folder: what
// is checked is what is used, from the root down.
#include "opencl/private_folder.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.hpp"

namespace korvane::solveropencl {
namespace {

namespace fs = std::filesystem;

// The cases run in order on one folder: the first creates it, and later ones change permissions or
// the path above it before opening it again.
TEST(PrivateFolderTest, MadeWhenMissingAndRefusedWhenAnyoneElseCouldChangeIt) {
  testing::TempDir dir;
  // Error messages name the resolved path, so the expected text is built from the canonical
  // temporary folder.
  const fs::path real = fs::canonical(dir.Path());
  const fs::path folder = dir / "made" / "cache";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string refusal;  // empty: accepted
  };
  // A folder above may be writable by all only when it carries the sticky bit. The folder itself
  // must be its owner's alone. The message for a parent admits root as owner, while the message
  // for the folder itself does not.
  const Case cases[] = {
      {"made with its parents", [] {}, ""},
      {"a sticky folder above open to all", [&] { fs::permissions(dir / "made", fs::perms::all | fs::perms::sticky_bit); },
       ""},
      {"a folder above open to all",
       [&] { fs::permissions(dir / "made", fs::perms::all); },
       (real / "made").string() + " must belong to root or this user and be writable by nobody else"},
      {"the folder open to its group",
       [&] { fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all); },
       (real / "made" / "cache").string() + " must belong to this user and be writable by nobody else"},
      {"a symbolic link on the way, resolved first",
       [&] {
         // The real folder moves and a link takes its old name; the open still succeeds through
         // the link's target.
         fs::rename(dir / "made", dir / "moved");
         fs::create_directory_symlink(dir / "moved", dir / "made");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto opened = OpenPrivateFolder(folder);
    if (c.refusal.empty()) {
      ASSERT_TRUE(opened.has_value()) << opened.error().Text();
      struct stat info {};
      ASSERT_EQ(::fstat(opened->Get(), &info), 0);
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      // An accepted folder, whether made or already there, has mode exactly 0700.
      EXPECT_EQ(info.st_mode & 07777, 0700u);
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().Text(), c.refusal);
    }
    // Resets both to owner-only after each case, so the permissions one case sets do not carry
    // into the next.
    fs::permissions(dir / "made", fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// A subfolder opened through its parent's descriptor is refused when it is a symbolic link, and is
// made fresh once the link is gone.
TEST(PrivateFolderTest, ASubfolderThatIsASymbolicLinkIsNotFollowed) {
  testing::TempDir dir;
  const fs::path real = fs::canonical(dir.Path());
  auto cache = OpenPrivateFolder(dir / "cache");
  ASSERT_TRUE(cache.has_value());
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "cache" / "hosts");
  // Takes the parent's open descriptor along with its resolved path, which the error text repeats.
  const auto hosts = OpenPrivateSubfolder(cache->Get(), real / "cache", "hosts");
  ASSERT_FALSE(hosts.has_value());
  EXPECT_EQ(hosts.error().Text(), (real / "cache" / "hosts").string() + " is not a folder (a symbolic link is not followed)");

  fs::remove(dir / "cache" / "hosts");
  const auto made = OpenPrivateSubfolder(cache->Get(), real / "cache", "hosts");
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  EXPECT_TRUE(fs::is_directory(dir / "cache" / "hosts"));
}

}  // namespace
}  // namespace korvane::solveropencl
