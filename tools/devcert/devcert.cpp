/*
 * Creates a throwaway P-256 certificate authority and a localhost server certificate signed by it,
 * then writes both certificates and the server key as PEM files. MakeLocalCertificates runs the
 * steps in order: NewKey makes each key, and NewCertificate fills in and signs each certificate.
 * WriteCertificate and WriteKey turn the results into PEM text through ToPem and pass it to
 * WriteFile. OpenSSL objects live in unique_ptr aliases with custom deleters, so each early return
 * frees whatever was already made.
 */
#include "devcert/devcert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace korvane::devcert {
namespace {

using base::Error;
using base::Fail;
using base::Result;
using base::Status;

// notBefore is set an hour before now, so a checker whose clock runs up to an hour behind still
// accepts the certificate. notAfter is kValidDays × 24 × 3600 = 2,592,000 seconds after now.
constexpr long kValidDays = 30;
constexpr long kBackdateSeconds = 3600;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// Uses the earliest code in OpenSSL's per-thread error queue for the message, then clears the
// queue so a later failure does not report a stale error. With an empty queue the text stays
// "unknown error".
Error OpenSslError(const std::string& step) {
  char reason[256] = "unknown error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  return Error(fmt::format("{}: {}", step, reason));
}

Result<Key> NewKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return Fail(OpenSslError("generate key"));
  return key;
}

struct Extension {
  int nid;
  const char* value;
};

// A certificate for `subject_name` carrying `key`, with the given extensions,
// signed by `issuer_key`. A null `issuer` makes it self-signed.
Result<Cert> NewCertificate(const std::string& subject_name, EVP_PKEY* key, X509* issuer,
                            EVP_PKEY* issuer_key, const std::vector<Extension>& extensions) {
  Cert cert(X509_new());
  Bignum serial(BN_new());
  if (!cert || !serial) return Fail(OpenSslError("allocate certificate"));
  // The serial is 63 random bits, so it is never negative. BN_RAND_TOP_ANY lets the top bit be
  // zero, so it can be shorter. The public key is set before the extensions are added, because the
  // "hash" subject key identifier is computed from it.
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return Fail(OpenSslError("fill certificate"));
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(subject_name.c_str()), -1,
                                 -1, 0) != 1) {
    return Fail(OpenSslError("set certificate name"));
  }
  // With no issuer the certificate is its own signer, so its own subject name, set just above,
  // becomes the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) {
    return Fail(OpenSslError("set issuer name"));
  }
  X509V3_CTX context;
  // The context links issuer and subject: "keyid:always" reads the issuer's subject key identifier
  // through it, and "hash" reads the subject's public key.
  X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext keeps its own copy, so the local extension is freed whether or not adding
    // worked. The free also covers a null result from X509V3_EXT_conf_nid.
    const bool added = extension != nullptr && X509_add_ext(cert.get(), extension, -1) == 1;
    X509_EXTENSION_free(extension);
    if (!added) return Fail(OpenSslError(fmt::format("add extension {}", value)));
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) {
    return Fail(OpenSslError("sign certificate"));
  }
  return cert;
}

// Write gets a memory BIO and must return 1 on success, as the PEM_write_bio_* functions do.
// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
// before the BIO is freed.
template <class Write>
Result<std::string> ToPem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return Fail(OpenSslError("encode PEM"));
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

Status WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    // write may accept only part of the buffer, so the loop drops what was written and writes
    // again until nothing is left. A call interrupted by a signal is retried.
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::strerror(errno));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Creates the file with `mode` from the start, so a key is never readable by
// others, not even briefly.
Status WriteFile(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  // open applies mode only when it creates the file, and the umask can narrow it. fchmod then sets
  // exactly mode, which also covers a file that already existed with other permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  Status status = ::fchmod(fd, mode) == 0 ? WriteAll(fd, content) : Fail(std::strerror(errno));
  // close always runs, but its error is kept only when writing succeeded, so the first failure is
  // the one reported.
  if (::close(fd) != 0 && status) status = Fail(std::strerror(errno));
  if (!status) return Fail(fmt::format("write {}: {}", path.string(), status.error().Text()));
  return {};
}

Status WriteCertificate(const std::filesystem::path& path, X509* cert) {
  auto pem = ToPem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
  if (!pem) return Fail(pem.error());
  return WriteFile(path, *pem, 0644);
}

Status WriteKey(const std::filesystem::path& path, EVP_PKEY* key) {
  auto pem = ToPem([key](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  if (!pem) return Fail(pem.error());
  return WriteFile(path, *pem, 0600);
}

}  // namespace

// Builds the CA first, because the server certificate needs its name, key and key identifier, then
// writes the three files in order. A failure stops at once and leaves any files already written in
// place.
Result<CertificateFiles> MakeLocalCertificates(const std::filesystem::path& folder) {
  auto ca_key = NewKey();
  if (!ca_key) return Fail(ca_key.error());
  auto ca = NewCertificate("korvane development CA", ca_key->get(), nullptr, ca_key->get(),
                           {{NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                            {NID_subject_key_identifier, "hash"}});
  if (!ca) return Fail(ca.error());

  auto server_key = NewKey();
  if (!server_key) return Fail(server_key.error());
  auto server = NewCertificate("localhost", server_key->get(), ca->get(), ca_key->get(),
                               {{NID_basic_constraints, "critical,CA:FALSE"},
                                {NID_key_usage, "critical,digitalSignature"},
                                {NID_ext_key_usage, "serverAuth"},
                                {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                                {NID_subject_key_identifier, "hash"},
                                {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return Fail(server.error());

  CertificateFiles files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
  if (auto status = WriteCertificate(files.ca_certificate, ca->get()); !status) {
    return Fail(status.error());
  }
  if (auto status = WriteCertificate(files.server_certificate, server->get()); !status) {
    return Fail(status.error());
  }
  if (auto status = WriteKey(files.server_key, server_key->get()); !status) {
    return Fail(status.error());
  }
  return files;
}

}  // namespace korvane::devcert
