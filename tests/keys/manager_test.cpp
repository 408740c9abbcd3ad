/*
 * Tests NewManager against real temporary folders. The first start creates the folder and a
 * miner_sk file holding one base58 private key, and later starts load that file without changing
 * it. Other cases give it bad, missing, looped or linked key files, or refuse its rename and link
 * system calls to imitate a crash, or fork several processes onto one folder. Each case checks the
 * error text, file modes and which files remain. Captured log lines and the set of
 * ".tmp-miner_sk-" files show what each start did.
 */
#include "keys/manager.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "crypto/base58.hpp"
#include "support/log_capture.hpp"
#include "support/refused_calls.hpp"
#include "support/temp_dir.hpp"
#include "support/vectors.hpp"

namespace korvane::keys {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;

// Keeps the permission bits plus setuid, setgid and sticky and drops the file-type bits, so the
// result compares directly with values like 0600; a failed stat is reported as a test failure and
// yields mode 0.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the file-creation mask for one test.
class ScopedUmask {
 public:
  // umask installs the new mask and returns the old one, which the destructor puts back so later
  // tests see the usual mask.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(KeyManagerTest, FirstStartCreatesFolderAndKeyFileSecondStartLoadsIt) {
  // With mask 022 the folders made for the miner come out 0755, while the key file is expected at
  // 0600 either way.
  ScopedUmask mask(022);
  TempDir dir;
  // Two missing parent levels show that the whole path is created, not only the last folder.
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
  // Decoding the whole file text succeeds, and a trailing newline would be an invalid base58
  // character, so the file holds exactly the encoded key.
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
  // Loading leaves the file byte for byte as it was: a later start never rewrites the key.
  EXPECT_EQ(ReadFile(folder / "miner_sk"), text);
}

TEST(KeyManagerTest, KeyFileIsPrivateWhateverTheCreationMask) {
  TempDir dir;  // made before the mask, so that its owner may write in it
  // A file created under 0277 would lose its owner's write bit and every group and other bit, yet
  // the key still ends at 0600, so its mode does not depend on the mask.
  ScopedUmask mask(0277);
  auto manager = NewManager(dir.Path().string());
  ASSERT_TRUE(manager.has_value()) << manager.error().Text();
  EXPECT_EQ(ModeOf(dir / "miner_sk"), 0600u);
}

TEST(KeyManagerTest, LoadsVectorKeyFiles) {
  // Each vector pairs the text of a key file with the public key it must yield, which pins public
  // key derivation to fixed values.
  for (const auto& key : testing::TestVectors()["keys"]) {
    TempDir dir;
    dir.WriteFile("miner_sk", key["key_file_text"]);
    auto manager = NewManager(dir.Path().string());
    ASSERT_TRUE(manager.has_value()) << manager.error().Text();
    EXPECT_EQ((*manager)->PublicKeyBase58(), key["public_key_base58"]);
  }
}

// An empty, zero-filled or short file is what a crash while the key was
// first written in place could leave: the error says so and what to do.
TEST(KeyManagerTest, BadKeyFilesFailAndAreLeftUntouched) {
  const std::string valid = testing::TestVectors()["keys"][0]["key_file_text"];
  // Half the characters of a valid key decode to fewer than 64 bytes; the expected count is
  // computed by decoding rather than written out.
  const std::string halfKey = valid.substr(0, valid.size() / 2);
  const std::string decodeError = "failed to decode private key from base58: ";
  const std::string cutShort =
      " is empty or cut short, probably by a crash while it was first written; if this miner never "
      "mined with it, remove it so that a new key is made: ";
  struct Case {
    std::string content;
    std::string cause;
    bool cutShort;
  };
  // cutShort marks contents an interrupted first write could leave (empty, all zero bytes, too few
  // bytes), and those errors get the path and the advice; a trailing newline, a leading space,
  // characters outside the base58 alphabet or a 65-byte key are plain errors. For valid plus a
  // newline the offset is valid.size(), the index of the newline.
  const Case cases[] = {
      {valid + "\n", decodeError + "invalid base58 character at offset " + std::to_string(valid.size()),
       false},
      {" " + valid, decodeError + "invalid base58 character at offset 0", false},
      {"0OIl", decodeError + "invalid base58 character at offset 0", false},
      {crypto::EncodeBase58(base::Bytes(65, 0x42)), "invalid private key size: expected 64, got 65", false},
      {"", decodeError + "empty base58 text", true},
      {std::string(88, '\0'), decodeError + "invalid base58 character at offset 0", true},
      {crypto::EncodeBase58(base::Bytes(32, 0x42)), "invalid private key size: expected 64, got 32", true},
      {halfKey, fmt::format("invalid private key size: expected 64, got {}",
                            crypto::DecodeBase58(halfKey).value().size()),
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.WriteFile("miner_sk", c.content);
    // The expected text is the outer prefix, then for cut-short cases the file path and advice,
    // then the cause.
    const std::string error =
        "failed to load existing key: " + (c.cutShort ? file.string() + cutShort : "") + c.cause;
    auto manager = NewManager(dir.Path().string());
    ASSERT_FALSE(manager.has_value()) << error;
    EXPECT_EQ(manager.error().Text(), error);
    const std::string content = c.content;
    // The whole valid key text never appears in the error, so a failed load does not echo key
    // material.
    EXPECT_EQ(manager.error().Text().find(valid), std::string::npos);
    // A failed load leaves the file's contents as they were and its mode at 0600: it is neither
    // removed nor replaced by a new key.
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(ModeOf(file), 0600u);
  }
}

TEST(KeyManagerTest, FileSystemFailuresAreWrapped) {
  TempDir dir;
  // A plain file where the folder should be makes folder creation fail with ENOTDIR, reported with
  // the call name and the path.
  const fs::path notAFolder = dir.WriteFile("plain", "x");
  auto manager = NewManager(notAFolder.string());
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().Text(),
            "failed to create miner folder: mkdir " + notAFolder.string() + ": Not a directory");

  fs::create_directory(dir / "folder");
  // A directory named miner_sk passes the existence check but fails at read with EISDIR, so no new
  // key is generated over it.
  fs::create_directory(dir / "folder/miner_sk");
  manager = NewManager((dir / "folder").string());
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().Text(),
            "failed to load existing key: failed to read private key file: read " +
                (dir / "folder/miner_sk").string() + ": Is a directory");

  fs::create_directory(dir / "loop");
  // A link named miner_sk that points at itself makes stat fail with ELOOP, which is reported as a
  // failed check rather than as a missing file.
  fs::create_symlink("miner_sk", dir / "loop/miner_sk");
  manager = NewManager((dir / "loop").string());
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().Text(), "failed to check key file: stat " +
                                        (dir / "loop/miner_sk").string() +
                                        ": Too many levels of symbolic links");
}

// Material is only ever written to a file this call creates: a dangling link
// in place of the key file is neither followed nor replaced.
TEST(KeyManagerTest, NewKeyIsNeverWrittenThroughALink) {
  TempDir dir;
  // The dangling link counts as an existing key file, so a load is tried; its open follows the
  // link and fails with ENOENT, and nothing is created at the link's target.
  fs::create_symlink(dir / "elsewhere", dir / "miner_sk");
  auto manager = NewManager(dir.Path().string());
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().Text(),
            "failed to load existing key: failed to read private key file: open " +
                (dir / "miner_sk").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_EQ(fs::read_symlink(dir / "miner_sk"), dir / "elsewhere");
}

// Lists the temporary files a start writes its new key into before giving the key its name.
std::vector<fs::path> TemporaryKeyFilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tmp-miner_sk-")) files.push_back(entry.path());
  }
  return files;
}

// A miner killed after its new key is on the disk but before the key has its
// name leaves no key file: the next start makes a key of its own, whole, and
// ignores the temporary file the crash left.
TEST(KeyManagerTest, ACrashBeforeTheKeyIsNamedLeavesNoKeyFile) {
  TempDir dir;
  // Refusing renameat2 and link kills the child with SIGSYS at the moment the finished temporary
  // file would be named miner_sk, which imitates a crash at that point.
  const int status = testing::RunWithCallsRefused([&] { (void)NewManager(dir.Path().string()); },
                                                  {{.call = SYS_renameat2}, {.call = SYS_link}});
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
  EXPECT_FALSE(fs::exists(dir / "miner_sk"));
  const auto leftovers = TemporaryKeyFilesIn(dir.Path());
  ASSERT_EQ(leftovers.size(), 1u);
  // The leftover already holds a whole key at mode 0600.
  EXPECT_EQ(ModeOf(leftovers[0]), 0600u);
  const std::string unusedKey = ReadFile(leftovers[0]);
  EXPECT_EQ(crypto::DecodeBase58(unusedKey).value().size(), PrivateKeySize);

  auto manager = NewManager(dir.Path().string());
  ASSERT_TRUE(manager.has_value()) << manager.error().Text();
  const std::string key = ReadFile(dir / "miner_sk");
  EXPECT_EQ(crypto::DecodeBase58(key).value().size(), PrivateKeySize);
  // The next start does not adopt the leftover: it makes a different key, and the leftover list is
  // unchanged, so the earlier temporary file is neither used nor removed.
  EXPECT_NE(key, unusedKey);
  EXPECT_EQ(TemporaryKeyFilesIn(dir.Path()), leftovers);
}

// Miners started on one folder at once all end up with the one key that
// the folder keeps: none replaces another's, none fails for it.
TEST(KeyManagerTest, MinersStartingAtOnceShareOneKey) {
  TempDir dir;
  constexpr int kMiners = 6;
  // Each child closes its copy of the write end, so its read returns with end of file only once
  // the parent closes its own; all six then call NewManager as close together as possible.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> miners;
  for (int i = 0; i < kMiners; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)::read(gate[0], &byte, 1);  // all start when the gate closes
      auto manager = NewManager(dir.Path().string());
      // _exit skips the exit handlers and static destructors that the forked copy of the test
      // process would otherwise run.
      if (!manager) ::_exit(1);
      // Each miner records the public key it ended with in a file of its own, for the parent to
      // compare.
      std::ofstream(dir / ("public-" + std::to_string(i))) << (*manager)->PublicKeyBase58();
      ::_exit(0);
    }
    miners.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (const pid_t pid : miners) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // A start after every child has exited loads the key the folder kept; each child's recorded key
  // must equal it, and no temporary file may survive.
  auto folderKey = NewManager(dir.Path().string());
  ASSERT_TRUE(folderKey.has_value()) << folderKey.error().Text();
  for (int i = 0; i < kMiners; ++i) {
    EXPECT_EQ(ReadFile(dir / ("public-" + std::to_string(i))), (*folderKey)->PublicKeyBase58()) << i;
  }
  EXPECT_TRUE(TemporaryKeyFilesIn(dir.Path()).empty());
}

}  // namespace
}  // namespace korvane::keys
