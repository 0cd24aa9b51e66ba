#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brevalo {

// Where the service lives. Defaults are fixed at build time; the environment
// may override them for development and tests.
struct Settings {
  std::string serviceOrigin;       // "https://" + host [+ ":" + port], no trailing "/"
  std::string serviceHost;         // lower case
  std::optional<int> servicePort;  // only when the origin names one other than 443
  std::vector<std::string> paymentHosts;
  std::string extraCertificate;  // absolute path of one more trusted certificate, or empty

  // Builds settings from an origin text; nothing when it is not an https
  // origin (scheme, host, optional port, nothing else).
  static std::optional<Settings> fromOrigin(const std::string& origin);

  // Build-time defaults, overridden by BREVALO_SERVICE_ORIGIN,
  // BREVALO_PAYMENT_HOSTS (comma-separated) and BREVALO_EXTRA_CERTIFICATE.
  // `error` receives a message and the result is nothing when an override
  // is unusable.
  static std::optional<Settings> load(const std::function<const char*(const char*)>& getenv,
                                      std::string& error);

  // The values `load` starts from before the environment overrides them.
  struct Defaults {
    std::string origin;
    std::string paymentHosts;  // comma-separated
  };
  static Defaults builtInDefaults();  // fixed at build time
  static std::optional<Settings> load(const std::function<const char*(const char*)>& getenv,
                                      std::string& error, const Defaults& defaults);
};

}  // namespace brevalo
