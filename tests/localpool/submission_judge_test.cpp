/*
 * Checks SubmissionJudge, which takes a Base58 submission encrypted for the pool, decrypts it and
 * returns a Judgement. The Judgement holds the solution, its hash and prefix, tier, difficulty,
 * epoch, credential match, message and verdict. The fixture builds the pool encryption from the
 * shared test vectors and makes fresh credentials for epoch 300. ForPool encrypts a chosen
 * solution with that same encryption so tests can craft inputs. The tests cover the vector tiers,
 * epoch mismatch, the not-trainer refusal, each kind of unusable input, and how each seed field
 * affects the credential match.
 */
#include "localpool/submission_judge.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/base58.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "localpool/credentials.hpp"
#include "support/vectors.hpp"

namespace korvane::localpool {
namespace {

using testing::TestVectors;

// Both the shared secret and the nonce label come from the vectors, so the vectors' ciphertexts
// decrypt with this encryption.
std::shared_ptr<const crypto::PoolEncryption> VectorEncryption() {
  const auto& secrets = TestVectors()["secrets"];
  auto encryption = crypto::NewPoolEncryption(std::make_shared<const crypto::PoolCryptoConfig>(
      crypto::PoolCryptoConfig{secrets["pool_shared_secret"], secrets["pool_nonce_label"]}));
  if (!encryption) throw std::runtime_error(encryption.error().Text());
  return *encryption;
}

base::Bytes FromHex(const std::string& hex) {
  auto bytes = crypto::DecodeHex(hex);
  if (!bytes) throw std::runtime_error(bytes.error().Text());
  return *bytes;
}

class SubmissionJudgeTest : public ::testing::Test {
 protected:
  // encryption_ is declared before judge_, so it is already set when the judge is built from it;
  // current_ comes later and is filled in the body.
  SubmissionJudgeTest() : encryption_(VectorEncryption()), judge_(encryption_) {
    auto credentials = NewEpochCredentials(300);
    if (!credentials) throw std::runtime_error(credentials.error().Text());
    current_ = *credentials;
  }

  std::string ForPool(const base::Bytes& solution) const {
    auto ciphertext = encryption_->EncryptForPool(solution);
    if (!ciphertext) throw std::runtime_error(ciphertext.error().Text());
    return crypto::EncodeBase58(*ciphertext);
  }

  // Copies the fixture credentials and changes only the epoch, so the seed fields stay those of
  // current_.
  EpochCredentials AtEpoch(int64_t epoch) const {
    EpochCredentials credentials = current_;
    credentials.epoch = epoch;
    return credentials;
  }

  // Returns the first vector whose tier is pool_share, for tests that need a share the pool would
  // credit.
  const nlohmann::json& PoolShareVector() const {
    for (const auto& vector : TestVectors()["solutions"]) {
      if (vector["tier"] == "pool_share") return vector;
    }
    throw std::runtime_error("no pool_share vector");
  }

  std::shared_ptr<const crypto::PoolEncryption> encryption_;
  SubmissionJudge judge_;
  EpochCredentials current_;
};

TEST_F(SubmissionJudgeTest, VectorSolutionsAreDecryptedAndJudgedByTier) {
  for (const auto& vector : TestVectors()["solutions"]) {
    SCOPED_TRACE(vector["hash_prefix"].get<std::string>());
    const Judgement judgement = judge_.Judge(vector["pool_ciphertext_base58"].get<std::string>(),
                                             AtEpoch(300), /*not_trainer=*/false);
    EXPECT_EQ(judgement.solution, FromHex(vector["solution_hex"]));
    EXPECT_EQ(judgement.tier, vector["tier"]);
    EXPECT_EQ(judgement.hash_prefix, vector["hash_prefix"]);
    EXPECT_EQ(judgement.solution_hash,
              crypto::EncodeHex(crypto::Blake3Hash({FromHex(vector["solution_hex"])})));
    // The prefix is the start of the hex Blake3 hash of the decrypted solution.
    EXPECT_TRUE(judgement.solution_hash.starts_with(judgement.hash_prefix));
    EXPECT_DOUBLE_EQ(judgement.difficulty, vector["difficulty"].get<double>());
    EXPECT_EQ(judgement.solution_epoch, 300u);
    // No vector solution is expected to carry the fixture's newly made credentials.
    EXPECT_FALSE(judgement.credentials_match);
    EXPECT_TRUE(judgement.tx_hash.empty());
    // Only the pool_share tier is credited; every other tier in the vectors is refused as below
    // pool difficulty, under the wire error invalid_solution.
    if (vector["tier"] == "pool_share") {
      EXPECT_EQ(judgement.verdict, Verdict::ShareCredited);
      EXPECT_EQ(WireError(judgement.verdict), "");
      EXPECT_EQ(judgement.message, "Solution submitted successfully");
    } else {
      EXPECT_EQ(judgement.verdict, Verdict::BelowPoolDifficulty);
      EXPECT_EQ(WireError(judgement.verdict), "invalid_solution");
    }
  }
}

TEST_F(SubmissionJudgeTest, AnotherEpochIsAMismatchTheMinerCanParse) {
  const std::string solution = PoolShareVector()["pool_ciphertext_base58"];
  // Epochs one above and one below 300 both mismatch. The message quotes the solution's epoch
  // first and the current epoch second, and the tier is still worked out.
  for (int64_t epoch : {301, 299}) {
    const Judgement judgement = judge_.Judge(solution, AtEpoch(epoch), false);
    EXPECT_EQ(judgement.verdict, Verdict::EpochMismatch);
    EXPECT_EQ(WireError(judgement.verdict), "invalid_solution");
    EXPECT_EQ(judgement.message,
              "Solution epoch 300 does not match current epoch " + std::to_string(epoch));
    EXPECT_EQ(judgement.tier, "pool_share");
  }
}

TEST_F(SubmissionJudgeTest, NotTrainerRefusesEvenAGoodShareButStillExaminesIt) {
  const Judgement judgement =
      judge_.Judge(PoolShareVector()["pool_ciphertext_base58"].get<std::string>(), AtEpoch(300),
                   /*not_trainer=*/true);
  EXPECT_EQ(judgement.verdict, Verdict::NotTrainer);
  // Unlike the other refusals, NotTrainer has its own wire error instead of invalid_solution.
  EXPECT_EQ(WireError(judgement.verdict), "not_trainer");
  EXPECT_EQ(judgement.tier, "pool_share");
  EXPECT_FALSE(judgement.solution.empty());
}

TEST_F(SubmissionJudgeTest, UnusableSubmissionsAreInvalidWithTheReason) {
  // Bytes 0 to 3 become 2c 01 00 00, which read little-endian as 0x012c, that is 300.
  base::Bytes weak_solution(1264, 0x5a);
  weak_solution[0] = 0x2c;  // epoch 300, so only the hash is wrong
  weak_solution[1] = 0x01;
  weak_solution[2] = weak_solution[3] = 0;
  const struct {
    std::string name;
    std::string base58;
    std::string reason;
  } cases[] = {
      {"empty", "", "solution is not Base58 text"},
      {"outside the alphabet", "0OIl", "solution is not Base58 text"},
      {"one byte short", crypto::EncodeBase58(base::Bytes(1263, 7)),
       "invalid solution size: expected 1264, got 1263"},
      {"one byte long", crypto::EncodeBase58(base::Bytes(1265, 7)),
       "invalid solution size: expected 1264, got 1265"},
      {"hash too weak", ForPool(weak_solution), "difficulty requirement not met"},
      {"wrong product", ForPool(FromHex(TestVectors()["wrong_product"]["solution_hex"])),
       "Freivalds verification failed: matrix multiplication is incorrect"},
  };
  // Every case gets InvalidSolution under one wire error, so only the message tells the cases
  // apart. The hash must be set exactly when a solution is.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Judgement judgement = judge_.Judge(c.base58, AtEpoch(300), false);
    EXPECT_EQ(judgement.verdict, Verdict::InvalidSolution);
    EXPECT_EQ(WireError(judgement.verdict), "invalid_solution");
    EXPECT_NE(judgement.message.find(c.reason), std::string::npos) << judgement.message;
    EXPECT_EQ(judgement.solution_hash.empty(), judgement.solution.empty())
        << "only a decrypted solution has a name";
  }
}

// A failed product check still reports the tier earned by the hash, here local_share.
TEST_F(SubmissionJudgeTest, WrongProductKeepsItsTier) {
  const Judgement judgement = judge_.Judge(
      ForPool(FromHex(TestVectors()["wrong_product"]["solution_hex"])), AtEpoch(300), false);
  EXPECT_EQ(judgement.verdict, Verdict::InvalidSolution);
  EXPECT_EQ(judgement.tier, "local_share");
}

// A seed laid out as the miner builds it from the pool's credentials.
base::Bytes SeedSolution(const EpochCredentials& credentials) {
  // Writes the epoch's low two bytes little-endian at offsets 0 and 1, then the decoded fields
  // back to back from byte 4; the rest stays zero.
  base::Bytes solution(1264, 0);
  solution[0] = static_cast<uint8_t>(credentials.epoch);
  solution[1] = static_cast<uint8_t>(credentials.epoch >> 8);
  size_t offset = 4;
  for (const std::string* field : {&credentials.segment_vr_hash, &credentials.signer_pk,
                                   &credentials.signer_pop, &credentials.computor_pk}) {
    auto bytes = crypto::DecodeBase58(*field);
    if (!bytes) throw std::runtime_error(bytes.error().Text());
    std::copy(bytes->begin(), bytes->end(), solution.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += bytes->size();
  }
  // 32 + 48 + 96 + 48 = 224 bytes of fields starting at offset 4 end at 228, the same layout that
  // --credentials-from-seed reads.
  EXPECT_EQ(offset, 228u);
  return solution;
}

TEST_F(SubmissionJudgeTest, CredentialMatchFollowsEverySeedField) {
  const base::Bytes solution = SeedSolution(current_);
  EXPECT_TRUE(judge_.Judge(ForPool(solution), current_, false).credentials_match);
  // One byte changed in each field in turn: VR hash, signer key, proof, computor key.
  for (size_t offset : {4u, 35u, 36u, 84u, 179u, 180u, 227u}) {
    // 4 and 35 are the first and last bytes of the VR hash, 36 starts the signer key, 84 and 179
    // bound the proof, and 180 and 227 bound the computor key.
    base::Bytes changed = solution;
    changed[offset] ^= 1;
    EXPECT_FALSE(judge_.Judge(ForPool(changed), current_, false).credentials_match) << offset;
  }
  base::Bytes other_nonce = solution;
  // Byte 239 lies past the credential fields, which end at 228, so flipping it leaves the match
  // intact.
  other_nonce[239] ^= 1;
  EXPECT_TRUE(judge_.Judge(ForPool(other_nonce), current_, false).credentials_match);
}

}  // namespace
}  // namespace korvane::localpool
