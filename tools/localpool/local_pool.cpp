/*
 * Starts the local pool. It makes certificates, loads solver files, creates shared secrets and the
 * submission judge, and sets up pool and assignment state. It then brings up TLS servers for the
 * pool, assignment and download routes, an optional plain-HTTP pool, and a plain-HTTP control
 * server, each with its own listener. Only after listening does it write the miner's deployment
 * settings, start the epoch ticker if asked, and write the ready file with every URL and the
 * control token. Destruction releases held fault requests and removes the ready file.
 */
#include "localpool/local_pool.hpp"

#include <unistd.h>

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/filesystem.hpp"
#include "base/logger.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "crypto/pool_encryption.hpp"
#include "crypto/random.hpp"
#include "devcert/devcert.hpp"
#include "localpool/control.hpp"
#include "localpool/json_exchange.hpp"
#include "localpool/pool_api.hpp"
#include "localpool/private_file.hpp"
#include "localpool/secrets.hpp"
#include "localpool/settings_writer.hpp"

namespace korvane::localpool {
namespace {

constexpr size_t kControlTokenBytes = 32;

base::Result<std::string> NewControlToken() {
  // 32 random bytes, which become 64 hex characters.
  std::array<uint8_t, kControlTokenBytes> token{};
  if (auto status = crypto::FillRandom(token); !status) return base::Fail(status.error());
  return crypto::EncodeHex(token);
}

base::Result<std::shared_ptr<const crypto::PoolEncryption>> PoolEncryptionFor(
    const SharedSecrets& secrets) {
  // The same secrets go into the miner's deployment settings below, so the judge and the miner are
  // configured from one set.
  return crypto::NewPoolEncryption(std::make_shared<const crypto::PoolCryptoConfig>(
      crypto::PoolCryptoConfig{secrets.pool_shared_secret, secrets.pool_nonce_label}));
}

std::string ReadyDocument(const Endpoints& endpoints) {
  nlohmann::ordered_json ready = {
      {"pid", static_cast<int64_t>(::getpid())},
      {"pool_url", endpoints.pool_url},
      {"pool_http_url", endpoints.pool_http_url},
      {"node_url", endpoints.node_url},
      {"assignment_base_url", endpoints.assignment_base_url},
      {"solver_download_url", endpoints.solver_download_url},
      {"control_url", endpoints.control_url},
      {"control_token", endpoints.control_token},
      {"ca_file", endpoints.ca_file.string()},
      {"deployment_file", endpoints.deployment_file.string()},
  };
  // The document is indented by two spaces and ends in a newline. It includes the process id next
  // to every URL and the control token.
  return ready.dump(2) + "\n";
}

std::unique_ptr<httplib::Server> NewTlsServer(const std::filesystem::path& certificate,
                                              const std::filesystem::path& key) {
  return std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
}

}  // namespace

base::Result<std::string> LocalPool::Serve(std::unique_ptr<httplib::Server> server,
                                           std::string_view scheme) {
  // Request bodies larger than kMaxRequestBytes are refused by the server before any handler sees
  // them.
  server->set_payload_max_length(kMaxRequestBytes);
  // One request per connection: a client that keeps a connection open
  // would otherwise hold the shutdown for the whole keep-alive time.
  server->set_keep_alive_max_count(1);
  auto listener = httpserver::ServerThread::Start(*server);
  if (!listener) return base::Fail(listener.error());
  // The URL always names the loopback address with the listener's port.
  const std::string url = fmt::format("{}://127.0.0.1:{}", scheme, (*listener)->Port());
  // The pool keeps the server and its listener for its whole life. On a failed start the server is
  // destroyed on return instead.
  servers_.push_back(std::move(server));
  listeners_.push_back(std::move(*listener));
  return url;
}

base::Status LocalPool::StartListeners(const Options& options,
                                       const std::filesystem::path& certificate,
                                       const std::filesystem::path& key) {
  auto pool = NewTlsServer(certificate, key);
  // The TLS and plain pool servers share state_, judge_ and pool_faults_, so a queued pool fault
  // hits whichever server gets the next request.
  AddPoolRoutes(*pool, *state_, *judge_, options.legacy_credentials);
  pool_faults_.Install(*pool);
  auto pool_url = Serve(std::move(pool), "https");
  if (!pool_url) return base::Fail(pool_url.error());
  endpoints_.pool_url = *pool_url;

  if (options.serve_http) {
    auto plain = std::make_unique<httplib::Server>();
    AddPoolRoutes(*plain, *state_, *judge_, options.legacy_credentials);
    pool_faults_.Install(*plain);
    auto plain_url = Serve(std::move(plain), "http");
    if (!plain_url) return base::Fail(plain_url.error());
    endpoints_.pool_http_url = *plain_url;
  }

  auto assignment = NewTlsServer(certificate, key);
  AddAssignmentRoutes(*assignment, *assignment_);
  // The assignment server has its own injector, so faults for one service never hit the other.
  assignment_faults_.Install(*assignment);
  auto assignment_url = Serve(std::move(assignment), "https");
  if (!assignment_url) return base::Fail(assignment_url.error());
  // The base URL includes the assignment path, not just the server's origin.
  endpoints_.assignment_base_url = *assignment_url + kAssignmentBasePath;

  auto download = NewTlsServer(certificate, key);
  // The download server gets no fault injector, so solver downloads are never faulted.
  AddSolverFileRoutes(*download, files_);
  auto download_url = Serve(std::move(download), "https");
  if (!download_url) return base::Fail(download_url.error());
  endpoints_.solver_download_url = *download_url + kSolverDownloadPath;

  // The control server is plain HTTP and gets the control token created in Start.
  auto control = std::make_unique<httplib::Server>();
  AddControlRoutes(*control,
                   {.pool = *state_,
                    .assignment = *assignment_,
                    .pool_faults = pool_faults_,
                    .assignment_faults = assignment_faults_},
                   endpoints_.control_token);
  auto control_url = Serve(std::move(control), "http");
  if (!control_url) return base::Fail(control_url.error());
  endpoints_.control_url = *control_url;
  return {};
}

base::Result<std::unique_ptr<LocalPool>> LocalPool::Start(const Options& options) {
  // BLAKE3 picks its SIMD path on first use; do that before any server thread hashes.
  crypto::InitBlake3();
  std::unique_ptr<LocalPool> pool(new LocalPool());
  Endpoints& endpoints = pool->endpoints_;

  // The state folder is created with mode 0700.
  if (auto made = base::MakeDirectories(options.state_dir.string(), 0700); !made) {
    return base::Fail(base::Error::Wrap("failed to create the state folder", made.error()));
  }
  auto certificates = devcert::MakeLocalCertificates(options.state_dir);
  if (!certificates)
    return base::Fail(base::Error::Wrap("failed to make certificates", certificates.error()));
  // The path is made absolute so that the settings and ready file stay valid from any working
  // folder.
  endpoints.ca_file = std::filesystem::absolute(certificates->ca_certificate);

  // The files are loaded before any server starts, so the digests written into the settings match
  // what is served.
  auto files = SolverFiles::Load(options.solver_files);
  if (!files) return base::Fail(files.error());
  pool->files_ = std::move(*files);

  auto secrets = NewSharedSecrets();
  if (!secrets) return base::Fail(secrets.error());
  auto encryption = PoolEncryptionFor(*secrets);
  if (!encryption) return base::Fail(encryption.error());
  pool->judge_ = std::make_unique<SubmissionJudge>(*encryption);

  // Seed credentials replace a fresh state at options.epoch.
  if (options.seed_credentials) {
    pool->state_ = PoolState::WithCredentials(*options.seed_credentials);
  } else {
    auto state = PoolState::New(options.epoch);
    if (!state) return base::Fail(state.error());
    pool->state_ = std::move(*state);
  }
  pool->state_->AddNotTrainer(options.not_trainer);
  // The assignment state starts with an empty node URL, which is filled in once the listener URLs
  // are known.
  pool->assignment_ = std::make_unique<AssignmentState>("", options.refuse_assignment);

  auto token = NewControlToken();
  if (!token) return base::Fail(token.error());
  endpoints.control_token = *token;

  // On any failure from here on, the unique_ptr destroys the pool. ready_file is still empty then,
  // so the destructor removes nothing.
  if (auto started =
          pool->StartListeners(options, certificates->server_certificate, certificates->server_key);
      !started) {
    return base::Fail(base::Error::Wrap("failed to listen", started.error()));
  }
  endpoints.node_url =
      options.node_scheme == NodeScheme::Http ? endpoints.pool_http_url : endpoints.pool_url;
  pool->assignment_->SetNodeURL(endpoints.node_url);

  // This runs only after the listeners are up, because the settings carry their URLs.
  auto deployment =
      WriteDeploymentSettings(std::filesystem::absolute(options.miner_dir),
                              MinerSettings{.solver_download_url = endpoints.solver_download_url,
                                            .solver_sha256 = pool->files_.Digests(),
                                            .assignment_base_url = endpoints.assignment_base_url,
                                            .secrets = *secrets,
                                            .ca_file = endpoints.ca_file,
                                            .timings_ms = options.timings_ms,
                                            .metrics_listen = options.metrics_listen});
  if (!deployment) return base::Fail(deployment.error());
  endpoints.deployment_file = *deployment;

  // An interval of zero or less leaves the epoch fixed, with no ticker.
  if (options.epoch_interval.count() > 0) {
    pool->ticker_ = std::make_unique<EpochTicker>(*pool->state_, options.epoch_interval);
  }

  // The ready file is written last, so it exists only once every listener is up and the settings
  // are written.
  const auto ready_file = std::filesystem::absolute(options.ready_file);
  if (auto ready = WritePrivateFile(ready_file, ReadyDocument(endpoints)); !ready) {
    return base::Fail(base::Error::Wrap("failed to write the ready file", ready.error()));
  }
  endpoints.ready_file = ready_file;
  base::log::With("pool_url", endpoints.pool_url)
      .With("pool_http_url", endpoints.pool_http_url)
      .With("node_url", endpoints.node_url)
      .With("assignment_base_url", endpoints.assignment_base_url)
      .With("solver_download_url", endpoints.solver_download_url)
      .With("control_url", endpoints.control_url)
      .With("deployment_file", endpoints.deployment_file.string())
      .With("epoch", pool->state_->Current().epoch)
      .Info("Local pool ready");
  return pool;
}

LocalPool::~LocalPool() {
  // The fault injectors are released in the destructor body, before the members holding the
  // servers are destroyed, so stalled handlers return instead of holding up shutdown.
  pool_faults_.Release();
  assignment_faults_.Release();
  // ready_file is empty when Start failed before writing it, and then nothing is removed.
  if (!endpoints_.ready_file.empty()) {
    std::error_code ignored;
    std::filesystem::remove(endpoints_.ready_file, ignored);
  }
}

}  // namespace korvane::localpool
