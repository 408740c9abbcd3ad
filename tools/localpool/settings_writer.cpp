/*
 * Turns MinerSettings into the JSON a miner reads and writes it with mode 0600 after making sure
 * the miner folder exists. The text passes through WritePrivateFile with CheckWithMinerReader as
 * its check. The miner's own loader therefore parses the temporary file before it replaces an
 * earlier one. The serialized text holds the secrets and is wiped after the write, whether or not
 * the write succeeded.
 */
#include "localpool/settings_writer.hpp"

#include "base/deployment_settings.hpp"
#include "base/filesystem.hpp"
#include "crypto/wipe.hpp"
#include "localpool/private_file.hpp"

namespace korvane::localpool {
namespace {

// ordered_json keeps the keys in this insertion order in the written file.
nlohmann::ordered_json SettingsDocument(const MinerSettings& settings) {
  // ca_file is made absolute against the current working directory, so a relative path still
  // resolves when the miner reads it from elsewhere.
  nlohmann::ordered_json document = {
      {"solver_download_url", settings.solver_download_url},
      {"solver_sha256", settings.solver_sha256},
      {"assignment_base_url", settings.assignment_base_url},
      {"layer1_secret", settings.secrets.layer1_secret},
      {"pool_shared_secret", settings.secrets.pool_shared_secret},
      {"pool_nonce_label", settings.secrets.pool_nonce_label},
      {"ca_file", std::filesystem::absolute(settings.ca_file).string()},
  };
  // Optional keys are left out entirely rather than written as null or an empty string.
  if (!settings.timings_ms.is_null()) document["timings_ms"] = settings.timings_ms;
  if (!settings.metrics_listen.empty()) document["metrics_listen"] = settings.metrics_listen;
  return document;
}

base::Status CheckWithMinerReader(const std::filesystem::path& file) {
  auto loaded = base::LoadDeploymentSettings(file.string());
  if (loaded) return {};
  // The reader prefixes the (temporary) file's path; the cause names the key.
  const base::Error& reason = loaded.error().Cause() ? *loaded.error().Cause() : loaded.error();
  return base::Fail(base::Error::Wrap("the miner would refuse these deployment settings", reason));
}

}  // namespace

base::Result<std::filesystem::path> WriteDeploymentSettings(const std::filesystem::path& miner_dir,
                                                            const MinerSettings& settings) {
  // The folder gets 0755; the settings file inside still gets 0600.
  if (auto made = base::MakeDirectories(miner_dir.string(), 0755); !made) {
    return base::Fail(base::Error::Wrap("failed to create the miner folder", made.error()));
  }
  const auto path = miner_dir / base::kDeploymentFileName;
  // dump(2) indents by two spaces; a trailing newline ends the file.
  std::string text = SettingsDocument(settings).dump(2) + "\n";
  auto written = WritePrivateFile(path, text, CheckWithMinerReader);
  // Wiping comes before the result check, so the plaintext secrets are cleared on both the success
  // and the failure path.
  crypto::Wipe(text);
  if (!written)
    return base::Fail(base::Error::Wrap("failed to write deployment settings", written.error()));
  return path;
}

}  // namespace korvane::localpool
