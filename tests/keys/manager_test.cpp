#include "keys/manager.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/base58.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/vectors.hpp"

namespace korvane::keys {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the file-creation mask for one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(KeyManagerTest, FirstStartCreatesFolderAndKeyFileSecondStartLoadsIt) {
  ScopedUmask mask(022);
  TempDir dir;
  const fs::path folder = dir / "a/b/miner";

  std::string firstKey;
  {
    LogCapture logs;
    auto manager = NewManager(folder.string());
    ASSERT_TRUE(manager.has_value()) << manager.error().Text();
    firstKey = (*manager)->PublicKeyBase58();
    EXPECT_EQ(logs.Messages(),
              (std::vector<std::string>{"Private key file does not exist, generating new key...",
                                        "Generated new miner public key: " + firstKey,
                                        "New private key generated and saved"}));
  }
  EXPECT_EQ(ModeOf(dir / "a"), 0755u);
  EXPECT_EQ(ModeOf(folder), 0755u);
  EXPECT_EQ(ModeOf(folder / "miner_sk"), 0600u);
  const std::string text = ReadFile(folder / "miner_sk");
  EXPECT_EQ(crypto::DecodeBase58(text).value().size(), PrivateKeySize);  // no line end
  const auto publicKey = crypto::DecodeBase58(firstKey).value();
  ASSERT_EQ(publicKey.size(), 48u);
  EXPECT_EQ(publicKey[0] & 0x80, 0x80);

  LogCapture logs;
  auto again = NewManager(folder.string());
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ((*again)->PublicKeyBase58(), firstKey);
  EXPECT_EQ((*again)->KeyPath(), (folder / "miner_sk").string());
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{"Loading existing private key...",
                                      "Loading key: size=64 bytes, PrivateKeySize=64",
                                      "Private key loaded successfully"}));
  EXPECT_EQ(ReadFile(folder / "miner_sk"), text);
}

TEST(KeyManagerTest, KeyFileIsPrivateWhateverTheCreationMask) {
  ScopedUmask mask(0277);
  TempDir dir;
  ASSERT_TRUE(NewManager(dir.Path().string()).has_value());
  EXPECT_EQ(ModeOf(dir / "miner_sk"), 0600u);
}

TEST(KeyManagerTest, LoadsVectorKeyFiles) {
  for (const auto& key : testing::TestVectors()["keys"]) {
    TempDir dir;
    dir.WriteFile("miner_sk", key["key_file_text"]);
    auto manager = NewManager(dir.Path().string());
    ASSERT_TRUE(manager.has_value()) << manager.error().Text();
    EXPECT_EQ((*manager)->PublicKeyBase58(), key["public_key_base58"]);
  }
}

TEST(KeyManagerTest, BadKeyFilesFailAndAreLeftUntouched) {
  const std::string valid = testing::TestVectors()["keys"][0]["key_file_text"];
  const std::string decodeError =
      "failed to load existing key: failed to decode private key from base58: ";
  const std::pair<std::string, std::string> cases[] = {
      {valid + "\n",
       decodeError + "invalid base58 character at offset " + std::to_string(valid.size())},
      {" " + valid, decodeError + "invalid base58 character at offset 0"},
      {"", decodeError + "empty base58 text"},
      {"0OIl", decodeError + "invalid base58 character at offset 0"},
      {crypto::EncodeBase58(base::Bytes(32, 0x42)),
       "failed to load existing key: invalid private key size: expected 64, got 32"},
      {crypto::EncodeBase58(base::Bytes(65, 0x42)),
       "failed to load existing key: invalid private key size: expected 64, got 65"},
  };
  for (const auto& [content, error] : cases) {
    TempDir dir;
    const fs::path file = dir.WriteFile("miner_sk", content);
    auto manager = NewManager(dir.Path().string());
    ASSERT_FALSE(manager.has_value()) << error;
    EXPECT_EQ(manager.error().Text(), error);
    EXPECT_EQ(manager.error().Text().find(valid), std::string::npos);
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(ModeOf(file), 0600u);
  }
}

TEST(KeyManagerTest, FileSystemFailuresAreWrapped) {
  TempDir dir;
  const fs::path notAFolder = dir.WriteFile("plain", "x");
  auto manager = NewManager(notAFolder.string());
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().Text(),
            "failed to create miner folder: mkdir " + notAFolder.string() + ": Not a directory");

  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "folder/miner_sk");
  manager = NewManager((dir / "folder").string());
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().Text(),
            "failed to load existing key: failed to read private key file: read " +
                (dir / "folder/miner_sk").string() + ": Is a directory");

  fs::create_directory(dir / "loop");
  fs::create_symlink("miner_sk", dir / "loop/miner_sk");
  manager = NewManager((dir / "loop").string());
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().Text(), "failed to check key file: stat " +
                                        (dir / "loop/miner_sk").string() +
                                        ": Too many levels of symbolic links");
}

// Material is only ever written to a file this call creates: a dangling link
// in place of the key file is not followed.
TEST(KeyManagerTest, NewKeyIsNeverWrittenThroughALink) {
  TempDir dir;
  fs::create_symlink(dir / "elsewhere", dir / "miner_sk");
  auto manager = NewManager(dir.Path().string());
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().Text(),
            "failed to generate new key: failed to save private key: open " +
                (dir / "miner_sk").string() + ": File exists");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace korvane::keys
