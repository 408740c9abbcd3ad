#include "keys/manager.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/filesystem.hpp"
#include "base/logger.hpp"
#include "crypto/base58.hpp"
#include "crypto/random.hpp"
#include "crypto/wipe.hpp"
#include "keys/key_file.hpp"

namespace korvane::keys {
namespace {

constexpr mode_t kMinerFolderMode = 0755;

using base::Error;

// Nothing but zero bytes, or nothing at all: what a crash leaves of a file
// whose content never reached the disk.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\0'; });
}

}  // namespace

base::Result<std::shared_ptr<Manager>> NewManager(const std::string& minerFolder) {
  if (auto status = base::MakeDirectories(minerFolder, kMinerFolderMode); !status) {
    return base::Fail(Error::Wrap("failed to create miner folder", status.error()));
  }
  std::shared_ptr<Manager> manager(new Manager());
  manager->keyPath_ = (std::filesystem::path(minerFolder) / kKeyFileName).string();

  struct stat info {};
  if (::stat(manager->keyPath_.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      const Error cause(fmt::format("stat {}: {}", manager->keyPath_, std::strerror(errno)));
      return base::Fail(Error::Wrap("failed to check key file", cause));
    }
    base::log::Info("Private key file does not exist, generating new key...");
    auto saved = manager->generateNewKey();
    if (!saved) return base::Fail(Error::Wrap("failed to generate new key", saved.error()));
    if (*saved == base::Creation::Created) {
      base::log::Info("New private key generated and saved");
      return manager;
    }
    // Another miner started on this folder saved its key between the check
    // and the move; the folder's key is the one to use.
    base::log::Info("Another process saved a private key first, loading it...");
  } else {
    base::log::Info("Loading existing private key...");
  }
  if (auto status = manager->loadExistingKey(); !status) {
    return base::Fail(Error::Wrap("failed to load existing key", status.error()));
  }
  base::log::Info("Private key loaded successfully");
  return manager;
}

Manager::~Manager() {
  crypto::Wipe(privateKey_);
  crypto::Wipe(privateKeyBytes_);
}

std::string Manager::PublicKeyBase58() const { return crypto::EncodeBase58(publicKey_); }

base::Result<base::Creation> Manager::generateNewKey() {
  if (auto status = crypto::FillRandom(privateKeyBytes_); !status) {
    return base::Fail(Error::Wrap("failed to generate random bytes", status.error()));
  }
  if (auto status = deriveKeys(); !status) return base::Fail(status.error());

  std::string text = crypto::EncodeBase58(privateKeyBytes_);
  auto saved = CreateKeyFile(keyPath_, text);
  crypto::Wipe(text);
  if (!saved) return base::Fail(Error::Wrap("failed to save private key", saved.error()));
  if (*saved == base::Creation::Created) {
    base::log::Info("Generated new miner public key: {}", PublicKeyBase58());
  }
  return *saved;
}

base::Status Manager::loadExistingKey() {
  auto text = ReadKeyFile(keyPath_);
  if (!text) return base::Fail(Error::Wrap("failed to read private key file", text.error()));
  const bool blank = IsBlank(*text);
  // Decoded exactly as stored: a line end or blank makes the file invalid.
  auto material = crypto::DecodeBase58(*text);
  crypto::Wipe(*text);
  if (!material) {
    Error error = Error::Wrap("failed to decode private key from base58", material.error());
    return base::Fail(blank ? cutShort(std::move(error)) : error);
  }
  crypto::ScopedWipe wipe_material(*material);

  base::log::Debug("Loading key: size={} bytes, PrivateKeySize={}", material->size(),
                   PrivateKeySize);
  if (material->size() != PrivateKeySize) {
    Error error(fmt::format("invalid private key size: expected {}, got {}", PrivateKeySize,
                            material->size()));
    return base::Fail(material->size() < PrivateKeySize ? cutShort(std::move(error)) : error);
  }
  std::copy(material->begin(), material->end(), privateKeyBytes_.begin());
  return deriveKeys();
}

// Earlier versions wrote the key file in place, so a crash while it was
// first written could leave it empty or short; it still must not be
// replaced, since it may be a key that mined, cut by something else.
Error Manager::cutShort(Error cause) const {
  return Error::Wrap(fmt::format("{} is empty or cut short, probably by a crash while it was first "
                                 "written; if this miner never mined with it, remove it so that a "
                                 "new key is made",
                                 keyPath_),
                     std::move(cause));
}

base::Status Manager::deriveKeys() {
  auto scalar = ReduceToScalar(privateKeyBytes_);
  if (!scalar) return base::Fail(scalar.error());
  privateKey_ = *scalar;
  crypto::Wipe(*scalar);
  auto publicKey = MultiplyG1Generator(privateKey_);
  if (!publicKey) return base::Fail(publicKey.error());
  publicKey_ = *publicKey;
  return {};
}

}  // namespace korvane::keys
