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
    if (auto status = manager->generateNewKey(); !status) {
      return base::Fail(Error::Wrap("failed to generate new key", status.error()));
    }
    base::log::Info("New private key generated and saved");
    return manager;
  }

  base::log::Info("Loading existing private key...");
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

base::Status Manager::generateNewKey() {
  if (auto status = crypto::FillRandom(privateKeyBytes_); !status) {
    return base::Fail(Error::Wrap("failed to generate random bytes", status.error()));
  }
  if (auto status = deriveKeys(); !status) return status;

  std::string text = crypto::EncodeBase58(privateKeyBytes_);
  auto saved = CreateKeyFile(keyPath_, text);
  crypto::Wipe(text);
  if (!saved) return base::Fail(Error::Wrap("failed to save private key", saved.error()));
  base::log::Info("Generated new miner public key: {}", PublicKeyBase58());
  return {};
}

base::Status Manager::loadExistingKey() {
  auto text = ReadKeyFile(keyPath_);
  if (!text) return base::Fail(Error::Wrap("failed to read private key file", text.error()));
  // Decoded exactly as stored: a line end or blank makes the file invalid.
  auto material = crypto::DecodeBase58(*text);
  crypto::Wipe(*text);
  if (!material) {
    return base::Fail(Error::Wrap("failed to decode private key from base58", material.error()));
  }
  crypto::ScopedWipe wipe_material(*material);

  base::log::Debug("Loading key: size={} bytes, PrivateKeySize={}", material->size(),
                   PrivateKeySize);
  if (material->size() != PrivateKeySize) {
    return base::Fail(fmt::format("invalid private key size: expected {}, got {}", PrivateKeySize,
                                  material->size()));
  }
  std::copy(material->begin(), material->end(), privateKeyBytes_.begin());
  return deriveKeys();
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
