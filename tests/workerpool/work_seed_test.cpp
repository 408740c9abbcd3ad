/*
 * Checks the mining work generator and the base58 key decoder it relies on. Each item gets a
 * WorkID counting from 1 and a 240-byte SolSeed laid out as a 4-byte little-endian epoch, 32 bytes
 * of VR hash or random bytes, a 48-byte signer PK, a 96-byte POP, a 48-byte computor PK and 12
 * random bytes. Credentials come either from static MiningConfig fields or from a credential
 * provider that is read again for every item. The tests cover that layout, when the segment VR
 * hash is used, how undecodable values leave zeros and log errors, how often each log line
 * repeats, and distinct IDs under concurrent calls.
 */
#include "workerpool/work_seed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <thread>

#include "fakes.hpp"
#include "support/log_capture.hpp"

namespace korvane::workerpool {
namespace {

using testing::LogCapture;

// Base58 texts (Bitcoin alphabet) of known bytes, computed outside this project.
constexpr const char* kSignerPK =  // bytes 0x01, 0x02, ..., 0x30
    "39NSSPzHrkShfgQ6nsujfruLawy1vo2d6nxyHCmQjnkneQBcFKAqV2kNVQC44KZGj";
constexpr const char* kSignerPOP =  // bytes 0x40, 0x41, ..., 0x9f
    "P8nTqPqDd3DTzc5GTq363fYUETXFwXwTGWyGqRxUE96iaDm9zmKnJJBJ5bXtzrLe747ZvXnrUBveJqsEWfcUFQtbMJHGv9"
    "KF"
    "dQyP6rKgwTuDHZGmHh9hrfvgf2crnyTPQjG";
constexpr const char* kComputorPK =  // bytes 0xa0, 0xa1, ..., 0xcf
    "6tktxCtE97xgAgmhzinHhyrXXihDzCK9THVxKwQjTSGBntkMep6pQQcga8YfZYpksg";
constexpr const char* kVRHash = "DySeBLWJ6vJiLwLvcVf5Wfj2a2pFqqTDH1xEDMXVCMHx";  // 0xc0 ... 0xdf
constexpr const char* kShortVRHash =
    "3wUZSTAovT8Bj8L1pTtDobbu1gqKKKEBwNy1jDonMhP";  // 0xc0 ... 0xde
constexpr const char* kZeros48 = "111111111111111111111111111111111111111111111111";

// For example, Counting(0x40, 96) gives 0x40 through 0x9f, the bytes the POP constant is said to
// encode.
std::vector<uint8_t> Counting(uint8_t first, size_t count) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Copies the bytes from offset to offset + size; callers keep this within the 240-byte seed.
std::vector<uint8_t> Field(const std::vector<uint8_t>& seed, size_t offset, size_t size) {
  return {seed.begin() + static_cast<long>(offset),
          seed.begin() + static_cast<long>(offset + size)};
}

bool AllZero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Fills only the static credential fields: there is no provider and no VR hash.
std::shared_ptr<MiningConfig> StaticConfig(int64_t epoch) {
  auto config = std::make_shared<MiningConfig>();
  config->CurrentEpoch = epoch;
  config->TrainerPK = kSignerPK;
  config->TrainerPOP = kSignerPOP;
  config->MinerPK = kComputorPK;
  return config;
}

// A generator over live credentials, and the provider behind it.
struct LiveSetup {
  // The provider's values are set before the generator is made, so the first item reads them.
  explicit LiveSetup(FakeCredentials::Values values) {
    provider->Set(std::move(values));
    auto config = std::make_shared<MiningConfig>();
    config->CredentialProvider = provider;
    generate = CreateMiningWorkGeneratorFunc(config);
  }
  std::shared_ptr<FakeCredentials> provider = std::make_shared<FakeCredentials>();
  WorkGeneratorFunc generate;
};

size_t Count(const LogCapture& logs, const std::string& message) {
  return logs.WithMessage(message).size();
}

TEST(DecodeBase58KeyTest, LengthAndAlphabet) {
  auto key = decodeBase58Key(kSignerPK, 48);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, Counting(1, 48));
  EXPECT_EQ(*decodeBase58Key(kZeros48, 48), std::vector<uint8_t>(48, 0));  // each "1" a zero byte

  auto short_key = decodeBase58Key(kShortVRHash, 32);
  ASSERT_FALSE(short_key.has_value());
  // The short hash decodes to 31 bytes, so the length check fails and the error gives both counts.
  EXPECT_EQ(short_key.error().Text(), "invalid key length: expected 32 bytes, got 31");

  // An empty text, and texts holding '0', 'O', 'l' or 'I', which the alphabet leaves out, fail in
  // decoding and not in the length check.
  for (const std::string text : {"", "39NS0SPz", "O", "l", "I"}) {
    auto bad = decodeBase58Key(text, 48);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_TRUE(bad.error().Text().starts_with("failed to decode base58 key: ")) << text;
  }
}

TEST(WorkSeedTest, StaticCredentialsFillTheLayout) {
  LogCapture logs;
  auto generate = CreateMiningWorkGeneratorFunc(StaticConfig(300));
  const auto first = generate();
  const auto second = generate();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->WorkID, 1u);
  EXPECT_EQ(second->WorkID, 2u);
  const auto& seed = first->SolSeed;
  ASSERT_EQ(seed.size(), 240u);
  // 300 is 0x012c, stored low byte first.
  EXPECT_EQ(Field(seed, 0, 4), (std::vector<uint8_t>{0x2c, 0x01, 0x00, 0x00}));
  EXPECT_FALSE(AllZero(Field(seed, 4, 32)));  // random: static credentials carry no VR hash
  EXPECT_EQ(Field(seed, 36, 48), Counting(0x01, 48));
  EXPECT_EQ(Field(seed, 84, 96), Counting(0x40, 96));
  EXPECT_EQ(Field(seed, 180, 48), Counting(0xa0, 48));
  // The last 12 bytes and the random VR field differ between items, while the credential bytes
  // from 36 to 227 stay the same.
  EXPECT_NE(Field(seed, 228, 12), Field(second->SolSeed, 228, 12));
  EXPECT_NE(Field(seed, 4, 32), Field(second->SolSeed, 4, 32));
  EXPECT_EQ(Field(seed, 36, 192), Field(second->SolSeed, 36, 192));

  // Two items produce only one line for the static credentials.
  EXPECT_EQ(Count(logs, std::string("🔧 Sol_seed using static credentials: epoch=300, trainer_pk=") +
                            kSignerPK + ", miner_pk=" + kComputorPK),
            1u);
}

TEST(WorkSeedTest, LiveCredentialsAreReadAnewForEveryItemInOrder) {
  LogCapture logs;
  LiveSetup live({.epoch = 281,
                  .signerPK = kSignerPK,
                  .signerPOP = kSignerPOP,
                  .computorPK = kComputorPK,
                  .segmentVRHash = kVRHash});
  const auto first = live.generate();
  // For each item the provider is read in this order: epoch, signer, computor, then VR hash.
  EXPECT_EQ(live.provider->Reads(),
            (std::vector<std::string>{"epoch", "signer", "computor", "vr_hash"}));
  // 281 is 0x0119, stored low byte first.
  EXPECT_EQ(Field(first->SolSeed, 0, 4), (std::vector<uint8_t>{0x19, 0x01, 0x00, 0x00}));

  // Swapping the signer and computor keys shows that the next item reads the new values: the
  // fields at 36 and 180 trade places.
  live.provider->Set({.epoch = 300,
                      .signerPK = kComputorPK,
                      .signerPOP = kSignerPOP,
                      .computorPK = kSignerPK,
                      .segmentVRHash = kVRHash});
  const auto second = live.generate();
  EXPECT_EQ(Field(second->SolSeed, 0, 4), (std::vector<uint8_t>{0x2c, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Field(second->SolSeed, 36, 48), Counting(0xa0, 48));
  EXPECT_EQ(Field(second->SolSeed, 180, 48), Counting(0x01, 48));

  // Only the first item logs, and its line shows the first values with the POP cut to 8 characters
  // followed by "...".
  EXPECT_EQ(Count(logs, std::string("🔧 Sol_seed using live credentials: epoch=281, signer_pk=") +
                            kSignerPK + ", signer_pop=P8nTqPqD..., computor_pk=" + kComputorPK),
            1u);
}

TEST(WorkSeedTest, SegmentVRHashFromEpoch282On) {
  const struct {
    int64_t epoch;
    const char* vrHash;
    bool carriesVRHash;
    // For 21 items, 3 warnings means items 1, 11 and 21, so the random-hash warning repeats every
    // tenth item.
    size_t randomWarnings;  // over 21 items
  } cases[] = {
      {281, kVRHash, false, 0},
      {282, kVRHash, true, 0},
      {282, "", false, 3},
      {281, "", false, 0},
  };
  const auto expected_vr = Counting(0xc0, 32);
  for (const auto& c : cases) {
    LogCapture logs;
    LiveSetup live({.epoch = c.epoch,
                    .signerPK = kSignerPK,
                    .signerPOP = kSignerPOP,
                    .computorPK = kComputorPK,
                    .segmentVRHash = c.vrHash});
    for (int i = 0; i < 21; ++i) {
      const auto vr = Field(live.generate()->SolSeed, 4, 32);
      EXPECT_EQ(vr == expected_vr, c.carriesVRHash) << c.epoch << " " << c.vrHash;
      // The VR field is never all zero, so the random path always fills it.
      EXPECT_FALSE(AllZero(vr));
    }
    const auto warnings =
        logs.WithMessage("🔧 Sol_seed using random vr_hash for epoch " + std::to_string(c.epoch) +
                         " (segment_vr_hash not available)");
    EXPECT_EQ(warnings.size(), c.randomWarnings) << c.epoch << " " << c.vrHash;
    for (const auto& warning : warnings) EXPECT_EQ(warning["level"], "warning");
  }
}

TEST(WorkSeedTest, SegmentVRHashLineOnEveryFiftiethItem) {
  LogCapture logs;
  LiveSetup live({.epoch = 282,
                  .signerPK = kSignerPK,
                  .signerPOP = kSignerPOP,
                  .computorPK = kComputorPK,
                  .segmentVRHash = kVRHash});
  for (int i = 0; i < 101; ++i) live.generate();
  // 101 items log the segment hash line for items 1, 51 and 101, with the hash cut to its first 16
  // characters, and the credentials line for items 1, 11, …, 101.
  EXPECT_EQ(Count(logs, "🔧 Sol_seed using segment_vr_hash DySeBLWJ6vJiLwLv... for epoch 282"), 3u);
  EXPECT_EQ(Count(logs, std::string("🔧 Sol_seed using live credentials: epoch=282, signer_pk=") +
                            kSignerPK + ", signer_pop=P8nTqPqD..., computor_pk=" + kComputorPK),
            11u);
}

TEST(WorkSeedTest, UndecodableCredentialsCostALogLineAndLeaveZeros) {
  LogCapture logs;
  // Putting '0' at index 5 makes the key undecodable, because '0' is not in the alphabet.
  const std::string bad_pk = std::string(kSignerPK).replace(5, 1, "0");
  LiveSetup live({.epoch = 282,
                  .signerPK = bad_pk,
                  .signerPOP = "short",
                  .computorPK = kZeros48 + std::string("1"),
                  .segmentVRHash = kShortVRHash});
  const auto item = live.generate();
  ASSERT_TRUE(item.has_value());
  const auto& seed = item->SolSeed;
  // An undecodable VR hash falls back to random bytes, while undecodable keys leave their fields
  // zero.
  EXPECT_FALSE(AllZero(Field(seed, 4, 32)));  // random in place of the VR hash
  EXPECT_TRUE(AllZero(Field(seed, 36, 48)));
  EXPECT_TRUE(AllZero(Field(seed, 84, 96)));
  EXPECT_TRUE(AllZero(Field(seed, 180, 48)));
  EXPECT_FALSE(AllZero(Field(seed, 228, 12)));

  // This message quotes the hash text in full, while the POP text below is shortened.
  const auto vr = logs.WithMessage(std::string("Failed to decode segment_vr_hash (") +
                                   kShortVRHash + "), using random");
  ASSERT_EQ(vr.size(), 1u);
  EXPECT_EQ(vr[0]["level"], "error");
  EXPECT_EQ(vr[0]["error"], "invalid key length: expected 32 bytes, got 31");

  const auto pk = logs.WithMessage("Failed to decode signer PK (" + bad_pk + ")");
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_TRUE(pk[0]["error"].get<std::string>().starts_with("failed to decode base58 key: "));
  const auto pop = logs.WithMessage("Failed to decode signer POP (short)");
  ASSERT_EQ(pop.size(), 1u);
  EXPECT_EQ(pop[0]["error"], "invalid key length: expected 96 bytes, got 4");
  const auto computor =
      logs.WithMessage("Failed to decode computor PK (" + std::string(kZeros48) + "1)");
  ASSERT_EQ(computor.size(), 1u);
  EXPECT_EQ(computor[0]["error"], "invalid key length: expected 48 bytes, got 49");

  // One extra character breaks the POP, while the other values are valid again.
  live.provider->Set({.epoch = 282,
                      .signerPK = kSignerPK,
                      .signerPOP = std::string(kSignerPOP) + "x",
                      .computorPK = kComputorPK,
                      .segmentVRHash = kVRHash});
  live.generate();
  // The POP error is logged again for this second item, so decode errors do not follow the
  // every-tenth-item rhythm.
  EXPECT_EQ(logs.WithMessage("Failed to decode signer POP (P8nTqPqD...)").size(), 1u);
}

TEST(WorkSeedTest, ConcurrentCallersGetDistinctIds) {
  auto generate = CreateMiningWorkGeneratorFunc(StaticConfig(281));
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::vector<uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own vector, so no lock is needed; only the generator is
      // shared.
      for (int i = 0; i < kEach; ++i) ids[t].push_back(generate()->WorkID);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uint64_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // 1000 distinct IDs running from 1 to 1000 mean no gaps and no repeats.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), static_cast<uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace korvane::workerpool
