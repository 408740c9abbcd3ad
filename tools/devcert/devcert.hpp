#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace korvane::devcert {

// PEM files of a throwaway certificate authority and of a server certificate
// it signed for 127.0.0.1, ::1 and localhost. For tests and local runs only:
// nothing else should ever trust this authority.
struct CertificateFiles {
  std::filesystem::path ca_certificate;      // "ca.pem"
  std::filesystem::path server_certificate;  // "server.pem"
  std::filesystem::path server_key;          // "server-key.pem", mode 0600
};

// Makes a fresh authority and server certificate (P-256 keys, SHA-256
// signatures, valid from an hour ago for 30 days) and writes them into
// `folder`, which must exist. Every call gives a new, unrelated authority.
base::Result<CertificateFiles> MakeLocalCertificates(const std::filesystem::path& folder);

}  // namespace korvane::devcert
