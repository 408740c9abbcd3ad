/*
 * Validates and loads the per-deployment JSON settings file into a DeploymentSettings that starts
 * at the defaults. LoadDeploymentSettings checks that the file is a regular file private to its
 * owner, parses it without exceptions, then hands each top-level member to ReadMember. ReadMember
 * dispatches by key to a typed reader that checks the value's form and writes one field. Failures
 * name the key, wrapped with the file path, and not the value. Cross-field rules, such as a
 * listener needing a token, run only after all members are read, so key order in the file does not
 * matter.
 */
#include "base/deployment_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/listen_address.hpp"

namespace korvane::base {
namespace {

using Json = nlohmann::json;

// Lengths the readers enforce, exactly or as a floor; the error texts below repeat them, so
// changing one means changing its message too.
constexpr size_t kSecretLength = 128;
constexpr size_t kNonceLabelLength = 13;
constexpr size_t kStatusTokenMinLength = 32;

// Every message starts with the key, e.g. "pool_nonce_label: must be exactly 13 ASCII bytes".
Error SettingError(const std::string& key, const std::string& problem) {
  return Error(fmt::format("{}: {}", key, problem));
}

// Space through tilde only; tabs, newlines and any byte of 0x80 or above fail.
bool IsPrintableAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// The cast to unsigned char makes bytes 0x80 and above fail even where char is signed.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An https://host[:port]<path> URL with exactly the given path.
bool IsHttpsUrlWithPath(const std::string& url, const std::string& path) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  const size_t path_start = url.find('/', kScheme.size());
  if (path_start == std::string::npos || path_start == kScheme.size()) return false;
  const std::string authority = url.substr(kScheme.size(), path_start - kScheme.size());
  const bool clean_authority = std::none_of(authority.begin(), authority.end(), [](char c) {
    // The authority may hold no user info, query or fragment marker, control character, space or
    // DEL; a port such as "host:8443" passes.
    return c == '@' || c == '?' || c == '#' || c <= ' ' || c == '\x7f';
  });
  // The path must match exactly, so a trailing slash, query or fragment after it is refused.
  return clean_authority && url.substr(path_start) == path;
}

Result<std::string> StringValue(const Json& value, const std::string& key) {
  if (!value.is_string()) return Fail(SettingError(key, "must be a string"));
  return value.get<std::string>();
}

Result<std::string> Secret(const Json& value, const std::string& key) {
  auto text = StringValue(value, key);
  if (!text) return text;
  // Any length other than exactly 128 fails, as does any character outside space through tilde.
  if (text->size() != kSecretLength || !IsPrintableAscii(*text)) {
    return Fail(SettingError(key, "must be exactly 128 printable ASCII characters"));
  }
  return text;
}

// A token goes into an Authorization header as is: printable, no blanks.
Result<std::string> StatusToken(const Json& value, const std::string& key) {
  auto text = StringValue(value, key);
  if (!text) return text;
  // Unlike IsPrintableAscii, this also refuses space, because the token goes into the header
  // unquoted.
  const bool visible = std::all_of(text->begin(), text->end(), [](char c) { return c > 0x20 && c < 0x7f; });
  if (text->size() < kStatusTokenMinLength || !visible) {
    return Fail(SettingError(key, "must be at least 32 printable ASCII characters without blanks"));
  }
  return text;
}

// The listener answers whoever reaches it: beyond this machine only those
// who hold the token.
Status CheckListenerAccess(const DeploymentSettings& settings) {
  const auto address = ParseListenAddress(settings.metrics_listen);
  // An empty address means no listener, and a loopback one is reachable only from this machine;
  // both pass without a token.
  if (!address || IsLoopback(*address) || !settings.status_token.empty()) return {};
  return Fail(SettingError("metrics_listen",
                           "an address other than loopback (127.0.0.0/8, ::1) needs status_token"));
}

Status ReadSolverDigests(const Json& value, DeploymentSettings& settings) {
  const std::string key = "solver_sha256";
  if (!value.is_object()) return Fail(SettingError(key, "must be an object"));
  for (const auto& [name, digest] : value.items()) {
    // The name is JSON-quoted in messages, e.g. solver_sha256["solver.bin"], so odd characters in
    // names stay escaped.
    const std::string entry = fmt::format("{}[{}]", key, Json(name).dump());
    if (!digest.is_string()) return Fail(SettingError(entry, "must be a string"));
    std::string hex = digest.get<std::string>();
    // Lower-casing first accepts upper-case digests and stores them in the lower-case form the
    // struct documents.
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return Fail(SettingError(entry, "must be 64 hex digits"));
    }
    settings.solver_sha256[name] = hex;
  }
  return {};
}

Status ReadTimings(const Json& value, Timings& timings) {
  const auto& fields = TimingFields();
  if (!value.is_object()) return Fail(SettingError("timings_ms", "must be an object"));
  for (const auto& [name, milliseconds] : value.items()) {
    const std::string key = "timings_ms." + name;
    auto field = fields.find(name);
    // Only names in TimingFields are accepted; a misspelled timing fails instead of being ignored.
    if (field == fields.end()) return Fail(SettingError(key, "unknown key"));
    // Negative numbers are never "unsigned" in the parsed document.
    const bool positive_integer = milliseconds.is_number_unsigned() &&
                                  milliseconds.get<uint64_t>() > 0 &&
                                  milliseconds.get<uint64_t>() <= INT32_MAX;
    // E.g. 1500 passes and becomes 1.5s; 0, 1.5, "1500" and anything above INT32_MAX fail.
    if (!positive_integer) {
      return Fail(SettingError(key, "must be a positive whole number of milliseconds"));
    }
    // The member pointer from TimingFields selects which field of Timings receives the value.
    timings.*(field->second) = std::chrono::milliseconds(milliseconds.get<int64_t>());
  }
  return {};
}

Status ReadSandboxPaths(const Json& value, DeploymentSettings& settings) {
  const std::string key = "solver_sandbox_paths";
  if (!value.is_array()) return Fail(SettingError(key, "must be an array of absolute folder paths"));
  for (const auto& item : value) {
    // Each entry must start with "/" and hold no NUL byte, which C path strings cannot carry;
    // whether the folder exists is not checked here.
    const bool absolute = item.is_string() && item.get<std::string>().starts_with('/') &&
                          item.get<std::string>().find('\0') == std::string::npos;
    if (!absolute) return Fail(SettingError(key, "must be an array of absolute folder paths"));
    settings.solver_sandbox_paths.push_back(item.get<std::string>());
  }
  return {};
}

// A variable name, or a name's beginning followed by "*" for every variable
// that begins so.
bool IsVariablePattern(std::string_view text) {
  // One trailing "*" is dropped before the check, so "LC_*" passes as the prefix "LC_", while "*"
  // alone or "A**" fails.
  if (text.ends_with('*')) text.remove_suffix(1);
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// A name as the system's tools make them: letters, digits, "_", "." and
// "-", not beginning with "-", at most 32 characters.
bool IsUserName(std::string_view text) {
  // E.g. "solver-1" passes; "-x", the empty string and names longer than 32 characters fail.
  if (text.empty() || text.size() > 32 || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
}

Status ReadSandboxEnvironment(const Json& value, DeploymentSettings& settings) {
  const std::string key = "solver_sandbox_env";
  // One shared message covers every form failure; the offending entry is not quoted.
  const auto refused = [&] {
    return Fail(SettingError(key, "must be an array of variable names (NAME, or PREFIX*)"));
  };
  if (!value.is_array()) return refused();
  for (const auto& item : value) {
    if (!item.is_string() || !IsVariablePattern(item.get<std::string>())) return refused();
    settings.solver_sandbox_env.push_back(item.get<std::string>());
  }
  return {};
}

Status ReadMember(const std::string& key, const Json& value, const std::filesystem::path& folder,
                  DeploymentSettings& settings) {
  // The two URLs share one check, but each must carry its own fixed path.
  if (key == "solver_download_url" || key == "assignment_base_url") {
    const bool solver = key == "solver_download_url";
    auto url = StringValue(value, key);
    if (!url) return Fail(url.error());
    const std::string path = solver ? "/korvaned" : "/functions/v1/korvane-pool";
    if (!IsHttpsUrlWithPath(*url, path)) {
      return Fail(SettingError(key, fmt::format("must be an HTTPS URL whose path is {}", path)));
    }
    (solver ? settings.solver_download_url : settings.assignment_base_url) = *url;
    return {};
  }
  if (key == "layer1_secret" || key == "pool_shared_secret") {
    auto secret = Secret(value, key);
    if (!secret) return Fail(secret.error());
    (key == "layer1_secret" ? settings.layer1_secret : settings.pool_shared_secret) = *secret;
    return {};
  }
  if (key == "pool_nonce_label") {
    auto label = StringValue(value, key);
    if (!label) return Fail(label.error());
    if (label->size() != kNonceLabelLength || !IsAscii(*label)) {
      return Fail(SettingError(key, "must be exactly 13 ASCII bytes"));
    }
    settings.pool_nonce_label = *label;
    return {};
  }
  if (key == "ca_file") {
    auto file = StringValue(value, key);
    if (!file) return Fail(file.error());
    if (file->empty()) return Fail(SettingError(key, "must not be empty"));
    // A relative name is taken against the settings file's folder; an absolute one replaces it, as
    // std::filesystem's operator/ does.
    const std::filesystem::path path = folder / *file;
    // Readability is checked now, so a CA path that cannot be read fails the load.
    if (::access(path.c_str(), R_OK) != 0) {
      return Fail(SettingError(key, fmt::format("cannot read {}: {}", path.string(),
                                                std::strerror(errno))));
    }
    // Normalizing removes "." and ".." parts, e.g. "/etc/k/./ca.pem" becomes "/etc/k/ca.pem".
    settings.ca_file = path.lexically_normal().string();
    return {};
  }
  if (key == "metrics_listen") {
    auto address = StringValue(value, key);
    if (!address) return Fail(address.error());
    // An empty address is allowed and means no listener; anything else must parse.
    if (!address->empty() && !ParseListenAddress(*address)) {
      return Fail(SettingError(key, "must be <IPv4 address>:<port> or [<IPv6 address>]:<port>"));
    }
    settings.metrics_listen = *address;
    return {};
  }
  if (key == "status_token") {
    auto token = StatusToken(value, key);
    if (!token) return Fail(token.error());
    settings.status_token = *token;
    return {};
  }
  if (key == "solver_sandbox") {
    auto mode = StringValue(value, key);
    if (!mode) return Fail(mode.error());
    // Any other mode is an error; there is no fallback to the default.
    if (*mode != "strict" && *mode != "off") return Fail(SettingError(key, R"(must be "strict" or "off")"));
    settings.solver_sandbox = *mode == "strict" ? SolverSandbox::Strict : SolverSandbox::Off;
    return {};
  }
  if (key == "solver_sandbox_paths") return ReadSandboxPaths(value, settings);
  if (key == "solver_sandbox_env") return ReadSandboxEnvironment(value, settings);
  if (key == "solver_user") {
    auto user = StringValue(value, key);
    if (!user) return Fail(user.error());
    if (!IsUserName(*user)) return Fail(SettingError(key, "must be a user name"));
    settings.solver_user = *user;
    return {};
  }
  if (key == "solver_sha256") return ReadSolverDigests(value, settings);
  if (key == "timings_ms") return ReadTimings(value, settings.timings);
  // Any key not matched above fails, so misspelled settings are reported.
  return Fail(SettingError(key, "unknown key"));
}

Result<std::string> ReadPrivateFile(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    return Fail(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  }
  if (!S_ISREG(info.st_mode)) return Fail(fmt::format("{} is not a regular file", path));
  // Any group or other permission bit fails, e.g. 0640 is refused; the message shows the mode, not
  // the content.
  if ((info.st_mode & 077) != 0) {
    return Fail(fmt::format("{} holds secrets and must not be accessible by group or others "
                            "(mode {:04o}, 0600 required)",
                            path, info.st_mode & 07777));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A read that fails partway is reported without the partial content.
  if (!in) return Fail(fmt::format("cannot read {}", path));
  return text.str();
}

}  // namespace

const std::map<std::string, Duration Timings::*>& TimingFields() {
  // A function-local static builds the map once, on first use, and later calls share it.
  static const std::map<std::string, Duration Timings::*> fields = {
      {"checkin_interval", &Timings::checkin_interval},
      {"assignment_check_interval", &Timings::assignment_check_interval},
      {"assignment_recovery_interval", &Timings::assignment_recovery_interval},
      {"assignment_request_timeout", &Timings::assignment_request_timeout},
      {"pool_request_timeout", &Timings::pool_request_timeout},
      {"status_interval", &Timings::status_interval},
      {"dashboard_interval", &Timings::dashboard_interval},
      {"work_timeout", &Timings::work_timeout},
      {"drain_limit", &Timings::drain_limit},
      {"retry_initial_delay", &Timings::retry_initial_delay},
      {"solver_backoff_initial", &Timings::solver_backoff_initial},
      {"solver_backoff_max", &Timings::solver_backoff_max},
      {"submission_retry_initial", &Timings::submission_retry_initial},
      {"submission_retry_max", &Timings::submission_retry_max},
      {"stop_drain_limit", &Timings::stop_drain_limit},
      {"status_sample_interval", &Timings::status_sample_interval},
      {"status_client_timeout", &Timings::status_client_timeout},
      {"solver_nest_retry_interval", &Timings::solver_nest_retry_interval},
  };
  return fields;
}

DeploymentSettings DefaultDeploymentSettings() {
  DeploymentSettings settings;
  settings.solver_download_url = KORVANE_SOLVER_DOWNLOAD_URL;
  settings.assignment_base_url = KORVANE_ASSIGNMENT_BASE_URL;
  return settings;
}

Result<DeploymentSettings> LoadDeploymentSettings(const std::string& path) {
  DeploymentSettings settings = DefaultDeploymentSettings();
  // Only a file that does not exist gives the defaults; other access failures fall through to
  // ReadPrivateFile, which reports them.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return settings;

  auto text = ReadPrivateFile(path);
  if (!text) return Fail(text.error());

  // Parse without exceptions: a parse error's message quotes the file's
  // content, which may hold secrets.
  Json document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // A JSON array or scalar at the top level fails the same way as unparsable text.
  if (document.is_discarded() || !document.is_object()) {
    return Fail(fmt::format("{} is not a valid JSON object", path));
  }
  // A bare file name has an empty parent, so relative ca_file values then resolve against the
  // working directory.
  const auto folder = std::filesystem::path(path).parent_path();
  for (const auto& [key, value] : document.items()) {
    auto status = ReadMember(key, value, folder, settings);
    // The first bad member stops the load, and no partly read settings are returned.
    if (!status) return Fail(Error::Wrap(path, status.error()));
  }
  // This runs after every member is read, so it sees status_token wherever it appears in the file.
  if (auto access = CheckListenerAccess(settings); !access) {
    return Fail(Error::Wrap(path, access.error()));
  }
  return settings;
}

}  // namespace korvane::base
