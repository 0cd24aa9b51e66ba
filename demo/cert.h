#pragma once

// The demo's self-signed TLS certificate for 127.0.0.1 and localhost, made
// with the openssl command when the directory does not hold one yet.

#include <string>

namespace demo {

struct CertificateFiles {
  std::string cert;
  std::string key;
};

// Uses <dir>/cert.pem and <dir>/key.pem, creating the directory and the pair
// as needed. False with a reason when openssl fails.
bool ensureCertificate(const std::string& dir, CertificateFiles& files, std::string& error);

}  // namespace demo
