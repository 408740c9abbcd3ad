/*
 * Tests of the Outbox against the FakePool fixture. They cover retries on transient answers, the
 * end of an entry on a definite answer, and the entry written to disk with its attempt count
 * before it goes out. They also cover send order by tier then age, stale re-sends dropped, waiting
 * while the pool names an earlier epoch, and pool shares evicted for capacity. The rest cover
 * recovery of what an earlier process left, running without a writable folder, and keeping entries
 * on disk across Stop. Most tests start at epoch 300, script or hold the pool, then block on its
 * records with WaitFor before checking sends, drops, files and log records.
 */
#include "outbox/outbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "entry_samples.hpp"
#include "outbox_fixture.hpp"
#include "support/eventually.hpp"

namespace korvane::outbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Definite;
using testing::OutboxTest;
using testing::SampleEntry;
using testing::Transient;

TEST_F(OutboxTest, TransientFailuresAreSentAgainUntilThePoolAnswers) {
  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  // Three transient answers, then acceptance: four sends and three retries; the first failure is
  // logged with the warning text, the next two with the "failed again" text.
  pool_.Script({Transient(), Transient(1ms), Transient(), Definite(true)});
  const Entry entry = SampleEntry(1);
  outbox.Add(entry);
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.answered.contains(entry.hash); }));

  EXPECT_EQ(pool_.sent.size(), 4u);
  EXPECT_EQ(pool_.answered[entry.hash], std::vector<bool>{true});
  EXPECT_EQ(pool_.retried, 3);
  // Once answered, the entry's file is removed.
  EXPECT_FALSE(OnDisk(entry));
  // Polled rather than checked at once, allowing Waiting to fall after the answered hook has
  // already fired.
  EXPECT_TRUE(korvane::testing::Eventually([&] { return outbox.Waiting() == 0; }));
  EXPECT_EQ(Count("⚠️ Solution submission failed - it will be sent again"), 1u);
  EXPECT_EQ(Count("Solution submission failed again - it will be sent again"), 2u);
  const auto answered = log_.WithMessage("Solution answered by pool");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]["solution_hash"], entry.hash);
  EXPECT_EQ(answered[0]["tier"], "pool_share");
  EXPECT_EQ(answered[0]["epoch"], 300);
  // attempts counts every send including the one that was answered: 3 failures + 1 = 4.
  EXPECT_EQ(answered[0]["attempts"], 4);
  EXPECT_EQ(answered[0]["accepted"], true);
}

TEST_F(OutboxTest, ADefiniteRefusalIsTheEnd) {
  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  pool_.Script({Definite(false)});
  // A network solution's refusal also ends it: one send, no retry, file removed.
  const Entry entry = SampleEntry(1, Tier::NetworkSolution);
  outbox.Add(entry);
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.answered.contains(entry.hash); }));
  EXPECT_EQ(pool_.answered[entry.hash], std::vector<bool>{false});
  EXPECT_EQ(pool_.sent.size(), 1u);
  EXPECT_EQ(pool_.retried, 0);
  EXPECT_FALSE(OnDisk(entry));
}

TEST_F(OutboxTest, EachSolutionIsOnDiskWithItsAttemptBeforeItIsSent) {
  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  // Holding the pool keeps the first send in flight, so the checks below see what was written
  // before sending.
  pool_.Hold(true);
  const Entry entry = SampleEntry(1);
  outbox.Add(entry);
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.sent.size() == 1; }));
  ASSERT_TRUE(OnDisk(entry));
  auto kept = Store(folder_.string()).Load();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->entries.size(), 1u);
  // attempts is already 1 on disk while the first send is held, so the count is saved before the
  // send, not after the answer.
  EXPECT_EQ(kept->entries[0].attempts, 1);
  pool_.Hold(false);
}

TEST_F(OutboxTest, NetworkSolutionsGoFirstThenTheOldest) {
  // One sender, so sends happen one at a time and their order can be observed.
  Outbox& outbox = Make(10'000, /*senders=*/1);
  ASSERT_TRUE(outbox.Start(300));
  pool_.Hold(true);
  // This entry occupies the only sender while the pool is held, so the next three queue together
  // and the outbox, not arrival order, picks their order.
  outbox.Add(SampleEntry(10));
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.sent.size() == 1; }));
  Entry newer = SampleEntry(2);
  Entry older = SampleEntry(1);
  Entry network = SampleEntry(3, Tier::NetworkSolution);
  for (const Entry& entry : {newer, older, network}) outbox.Add(entry);
  pool_.Hold(false);
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.answered.size() == 4; }));
  // Expected: the held entry, then the network solution, then the pool shares oldest first, so
  // entry 1 goes before entry 2 although it was added after it.
  EXPECT_EQ(pool_.sent, (std::vector<std::string>{SampleEntry(10).hash, network.hash, older.hash, newer.hash}));
}

// The first submission goes out whatever the epoch (the pool's verdict on a
// stale solution asks the miner to restart); only a re-send waits for none.
TEST_F(OutboxTest, ASolutionIsNotSentAgainOnceItsEpochIsOver) {
  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  pool_.Hold(true);
  pool_.Script({Transient()});
  const Entry entry = SampleEntry(1);
  outbox.Add(entry);
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.sent.size() == 1; }));
  // The epoch moves on while the first send is held; that send then gets its scripted transient
  // answer, and the re-send must be dropped as stale.
  pool_.epoch = 301;
  pool_.Hold(false);
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.dropped.size() == 1; }));
  EXPECT_EQ(pool_.dropped, std::vector<DropReason>{DropReason::Stale});
  EXPECT_EQ(pool_.sent.size(), 1u);
  // The drop happens before a re-send would be counted, so retried stays 0.
  EXPECT_EQ(pool_.retried, 0) << "a re-send that never went out was counted";
  EXPECT_FALSE(OnDisk(entry));
  const auto dropped = log_.WithMessage("Solution dropped");
  ASSERT_EQ(dropped.size(), 1u);
  // A stale drop is logged at info level, with the solution's own epoch 300 rather than the pool's
  // 301.
  EXPECT_EQ(dropped[0]["level"], "info");
  EXPECT_EQ(dropped[0]["solution_hash"], entry.hash);
  EXPECT_EQ(dropped[0]["tier"], "pool_share");
  EXPECT_EQ(dropped[0]["epoch"], 300);
  EXPECT_EQ(dropped[0]["reason"], "stale");
}

// A pool that names an earlier epoch than a solution's (a node behind at an
// epoch boundary) makes it wait, at start and while running, never drops
// it; it goes out once the pool has caught up.
TEST_F(OutboxTest, ASolutionOfALaterEpochThanThePoolsWaitsForIt) {
  // Saved with epoch 301 before the outbox exists, so Start finds it while the pool still names
  // 300.
  const Entry kept = SampleEntry(1, Tier::NetworkSolution, 301);
  const Store store(folder_.string());
  ASSERT_TRUE(store.Prepare());
  ASSERT_TRUE(store.Save(kept));
  pool_.epoch = 300;
  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  const Entry found = SampleEntry(2, Tier::PoolShare, 301);
  outbox.Add(found);
  // Both wait, each noted, while the pool names the earlier epoch.
  auto waiting = [&] {
    std::set<std::string> hashes;
    for (const auto& record : log_.WithMessage("Solution waits for the pool to reach its epoch")) {
      hashes.insert(record.value("solution_hash", ""));
    }
    return hashes;
  };
  // A set, because the wait message may repeat for the same hash; both hashes must appear.
  ASSERT_TRUE(korvane::testing::Eventually([&] { return waiting().size() == 2; }))
      << ::testing::PrintToString(waiting());
  EXPECT_TRUE(OnDisk(kept) && OnDisk(found));
  // Both remain counted as waiting; neither is dropped.
  EXPECT_EQ(outbox.Waiting(), 2u);

  // Raising the epoch alone lets both go out, so the outbox must read currentEpoch again while
  // they wait.
  pool_.epoch = 301;
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.answered.size() == 2; }));
  EXPECT_TRUE(pool_.dropped.empty());
  EXPECT_EQ(pool_.sent.size(), 2u);
  EXPECT_FALSE(OnDisk(kept) || OnDisk(found));
}

// Without senders nothing leaves, so the capacity alone decides.
TEST_F(OutboxTest, BeyondCapacityTheOldestPoolSharesGoNeverNetworkSolutions) {
  // Never started, so nothing leaves. Adds in order n1, s2, s3, n4, n5: s3 overflows and evicts
  // s2, n4 evicts s3, n5 finds no pool share to evict and is kept, leaving 3 entries over a
  // capacity of 2.
  Outbox& outbox = Make(/*capacity=*/2);
  const Entry network1 = SampleEntry(1, Tier::NetworkSolution);
  const Entry share2 = SampleEntry(2);
  const Entry share3 = SampleEntry(3);
  const Entry network4 = SampleEntry(4, Tier::NetworkSolution);
  const Entry network5 = SampleEntry(5, Tier::NetworkSolution);
  for (const Entry& entry : {network1, share2, share3, network4, network5}) outbox.Add(entry);

  EXPECT_EQ(pool_.dropped, (std::vector<DropReason>{DropReason::Full, DropReason::Full}));
  EXPECT_EQ(outbox.Waiting(), 3u);
  for (const Entry& kept : {network1, network4, network5}) EXPECT_TRUE(OnDisk(kept));
  for (const Entry& gone : {share2, share3}) EXPECT_FALSE(OnDisk(gone));
  const auto dropped = log_.WithMessage("Solution dropped");
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0]["solution_hash"], share2.hash);
  EXPECT_EQ(dropped[0]["reason"], "full");
  // A capacity drop is logged at warning level, unlike the info-level stale drop.
  EXPECT_EQ(dropped[0]["level"], "warning");
}

TEST_F(OutboxTest, AtStartWhatAnEarlierProcessLeftIsSentRemovedOrMovedAside) {
  const Store store(folder_.string());
  ASSERT_TRUE(store.Prepare());
  Entry current = SampleEntry(1);
  // Two attempts from an earlier run; the send at start makes it 3, as checked below.
  current.attempts = 2;
  // Epoch 299 is earlier than the start epoch 300, so this entry is dropped as stale at start
  // without being sent.
  const Entry older = SampleEntry(2, Tier::PoolShare, 299);
  ASSERT_TRUE(store.Save(current));
  ASSERT_TRUE(store.Save(older));
  // A file named like an entry whose content is not JSON.
  dir_.WriteFile("outbox/" + SampleEntry(3).hash + ".json", "not json");

  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.answered.contains(current.hash); }));
  EXPECT_EQ(pool_.sent, std::vector<std::string>{current.hash});
  // The unreadable file is reported before the stale entry.
  EXPECT_EQ(pool_.dropped, (std::vector<DropReason>{DropReason::Unreadable, DropReason::Stale}));
  EXPECT_FALSE(OnDisk(older));
  // Moved into unreadable/ under its own name.
  EXPECT_TRUE(fs::exists(folder_ / "unreadable" / (SampleEntry(3).hash + ".json")));
  EXPECT_EQ(Count("Unreadable outbox entry moved aside"), 1u);
  // Only the current entry counts as kept and sent; the stale and unreadable files are not
  // included.
  EXPECT_EQ(Count("Sending 1 solutions kept by an earlier run"), 1u);
  EXPECT_EQ(log_.WithMessage("Solution answered by pool").at(0)["attempts"], 3);
  const auto stale = log_.WithMessage("Solution dropped");
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0]["solution_hash"], older.hash);
  EXPECT_EQ(stale[0]["epoch"], 299);
}

TEST_F(OutboxTest, AFolderThatCannotBeWrittenWarnsOnceAndSendsFromMemory) {
  // A regular file where a parent folder should be makes the outbox folder impossible to create.
  dir_.WriteFile("blocker", "a file where the folder should be");
  folder_ = dir_ / "blocker" / "outbox";
  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  // One transient answer forces a re-send, yet the warning still appears only once.
  pool_.Script({Transient()});
  for (int n : {1, 2}) outbox.Add(SampleEntry(n));
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.answered.size() == 2; }));
  EXPECT_EQ(Count("⚠️ Outbox folder cannot be written - solutions are kept in memory only"), 1u);
}

TEST_F(OutboxTest, StoppingLeavesWhatWaitsOnDiskForTheNextProcess) {
  Outbox& outbox = Make();
  ASSERT_TRUE(outbox.Start(300));
  pool_.Hold(true);
  const Entry entry = SampleEntry(1);
  outbox.Add(entry);
  ASSERT_TRUE(pool_.WaitFor([&] { return pool_.sent.size() == 1; }));
  // Stop while the send is held: the fake answers the cancelled send as transient, yet no verdict
  // is recorded, no failure is logged and the file stays for the next process.
  outbox.Stop();
  EXPECT_TRUE(pool_.answered.empty());
  EXPECT_TRUE(OnDisk(entry));
  EXPECT_EQ(Count("⚠️ Solution submission failed - it will be sent again"), 0u);
}

}  // namespace
}  // namespace korvane::outbox
