// The outbox on disks that are full, read-only or turn read-only under it:
// real file systems mounted for the test (a small tmpfs, a read-only bind
// mount), which needs root, or a folder without its write bit where that
// suffices (an ordinary user's, since root ignores the bit).
#include <gtest/gtest.h>

#include <filesystem>

#include "entry_samples.hpp"
#include "outbox/store.hpp"
#include "outbox_fixture.hpp"
#include "support/eventually.hpp"
#include "support/private_mounts.hpp"

namespace korvane::outbox {
namespace {

namespace fs = std::filesystem;
using korvane::testing::Eventually;
using korvane::testing::PrivateMounts;
using testing::Duplicate;
using testing::SampleEntry;

constexpr const char* kCannotWrite =
    "⚠️ Outbox folder cannot be written - solutions are kept in memory only";

class OutboxDiskTest : public testing::OutboxTest {
 protected:
  void SetUp() override {
    // Before the outbox starts its senders, so that they see the mounts.
    if (PrivateMounts::Unavailable().empty()) {
      ASSERT_TRUE(mounts_.Enter());
    }
  }

  // Makes `folder` refuse every change until Thaw.
  void Freeze(const fs::path& folder) {
    if (PrivateMounts::Unavailable().empty()) {
      ASSERT_TRUE(mounts_.ReadOnly(folder));
    } else {
      fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    }
  }
  void Thaw(const fs::path& folder) {
    if (PrivateMounts::Unavailable().empty()) {
      ASSERT_TRUE(mounts_.Undo());
    } else {
      fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    }
  }
  void TearDown() override {
    if (outbox_) outbox_->Stop();
  }

  // Saves `entries` as an earlier run left them.
  void LeaveEntries(std::initializer_list<Entry> entries) {
    const Store store(folder_.string());
    ASSERT_TRUE(store.Prepare());
    for (const Entry& entry : entries) ASSERT_TRUE(store.Save(entry));
  }

  bool Answered(const Entry& entry) {
    return pool_.WaitFor([&] { return pool_.answered.contains(entry.hash); });
  }

  PrivateMounts mounts_;  // undone before the folders and the outbox go
};

// A crash between a first write and its rename leaves the solution's only
// copy in a temporary file. On a full disk it cannot be copied, but it can
// be renamed into place.
TEST_F(OutboxDiskTest, AWholeTemporaryFileOnAFullDiskIsPutInPlaceAndSent) {
  if (const std::string reason = PrivateMounts::Unavailable(); !reason.empty()) GTEST_SKIP() << reason;
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  ASSERT_TRUE(mounts_.Tmpfs(disk, 64 * 1024));
  folder_ = disk / "outbox";
  fs::create_directories(folder_);
  const Entry network = SampleEntry(1, Tier::NetworkSolution);
  const fs::path leftover = folder_ / (".tmp-" + network.hash + ".json-Ab12Cd");
  dir_.WriteFile(fs::relative(leftover, dir_.Path()).string(), EncodeEntry(network));
  ASSERT_GT(korvane::testing::FillDisk(disk / "filler"), 0u);
  ASSERT_FALSE(Store(folder_.string()).Save(SampleEntry(2))) << "the disk is not full";

  pool_.Hold(true);
  ASSERT_TRUE(Make().Start(300));
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.sent.size() == 1; }));
  EXPECT_EQ(pool_.sent[0], network.hash);
  EXPECT_TRUE(OnDisk(network));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(Count("Sending 1 solutions kept by an earlier run"), 1u);
  pool_.Hold(false);
  ASSERT_TRUE(Answered(network));
  EXPECT_TRUE(pool_.dropped.empty());
}

// A disk remounted read-only after errors: the entries an earlier run left
// are read and sent, though none can be written or removed; the files stay
// for the next run, which finds them answered and neither counts them again
// nor leaves them behind.
TEST_F(OutboxDiskTest, AReadOnlyOutboxIsSentAtStartAndTheNextRunDoesNotCountItAgain) {
  // The owner of a folder without its write bit may set it again, as the
  // outbox does at start: only a read-only file system holds.
  if (const std::string reason = PrivateMounts::Unavailable(); !reason.empty()) GTEST_SKIP() << reason;
  const Entry first = SampleEntry(1);
  const Entry second = SampleEntry(2, Tier::NetworkSolution);
  LeaveEntries({first, second});
  ASSERT_TRUE(mounts_.ReadOnly(folder_));

  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  ASSERT_TRUE(Answered(first) && Answered(second));
  EXPECT_TRUE(Eventually([&] { return outbox.Waiting() == 0; }));
  EXPECT_EQ(pool_.answered[first.hash], std::vector<bool>{true});
  EXPECT_EQ(Count(kCannotWrite), 1u);
  outbox.Stop();
  EXPECT_TRUE(OnDisk(first) && OnDisk(second));

  ASSERT_TRUE(mounts_.Undo());
  const size_t answeredBefore = pool_.answered.size();
  pool_.answered.clear();
  pool_.Script({Duplicate(), Duplicate()});
  Outbox& next = Make();
  ASSERT_TRUE(next.Start(300));
  ASSERT_TRUE(Eventually([&] { return Count("Solution already answered by pool") == 2; }));
  EXPECT_FALSE(OnDisk(first) || OnDisk(second));
  EXPECT_EQ(answeredBefore, 2u);
  EXPECT_TRUE(pool_.answered.empty()) << "an answer counted a second time";
}

// The pool's answer came, but the file cannot be removed: it is tried again,
// and the failure is reported like any other write failure.
TEST_F(OutboxDiskTest, AFileThatCannotBeRemovedAfterTheAnswerIsTriedAgain) {
  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  pool_.Hold(true);
  const Entry entry = SampleEntry(1);
  outbox.Add(entry);
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.sent.size() == 1; }));
  Freeze(folder_);
  pool_.Hold(false);

  ASSERT_TRUE(Answered(entry));
  ASSERT_TRUE(Eventually([&] { return Count(kCannotWrite) == 1; }));
  EXPECT_TRUE(OnDisk(entry));
  // The warning comes before the solution is marked settled.
  EXPECT_TRUE(Eventually([&] { return outbox.Waiting() == 0; }));
  Thaw(folder_);
  EXPECT_TRUE(Eventually([&] { return !OnDisk(entry); }));
  EXPECT_EQ(pool_.sent.size(), 1u);
  EXPECT_EQ(pool_.answered[entry.hash], std::vector<bool>{true});
}

}  // namespace
}  // namespace korvane::outbox
