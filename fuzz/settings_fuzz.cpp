// The service settings: an origin that is accepted is written back in a form
// that reads to the same settings, and it is a service URL itself; payment
// hosts and the certificate path come out in the shape the rest relies on.
//
// Input: one byte saying which of the three variables are set, then one line
// each for the origin, the payment hosts and the certificate path.

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shell/settings.h"
#include "webbridge/url_rules.h"

namespace {

using namespace brevalo;
using fuzz::shown;

bool sameSettings(const Settings& a, const Settings& b) {
  return a.serviceOrigin == b.serviceOrigin && a.serviceHost == b.serviceHost &&
         a.servicePort == b.servicePort && a.paymentHosts == b.paymentHosts &&
         a.extraCertificate == b.extraCertificate;
}

std::string joined(const std::vector<std::string>& hosts) {
  std::string text;
  for (const auto& host : hosts) text += (text.empty() ? "" : ",") + host;
  return text;
}

void checkOrigin(const std::string& origin) {
  const auto settings = Settings::fromOrigin(origin);
  if (!settings) return;
  const auto& s = *settings;
  const std::string what = shown(origin) + " gives " + shown(s.serviceOrigin);
  FUZZ_REQUIRE(s.serviceOrigin.starts_with("https://") && !s.serviceOrigin.ends_with("/"), what);
  FUZZ_REQUIRE(!s.serviceHost.empty(), what);
  for (char c : s.serviceHost) FUZZ_REQUIRE(!(c >= 'A' && c <= 'Z'), what + ": upper-case host");
  FUZZ_REQUIRE(
      !s.servicePort || (*s.servicePort >= 1 && *s.servicePort <= 65535 && *s.servicePort != 443),
      what);

  const auto again = Settings::fromOrigin(s.serviceOrigin);
  FUZZ_REQUIRE(again && sameSettings(*again, s), what + ", which does not read back the same");

  // Every URL the program builds is the origin followed by a path.
  for (const char* path : {"", "/", "/musteri-destek", "/api/auth/login"}) {
    FUZZ_REQUIRE(isServiceURL(s.serviceOrigin + path, s),
                 what + ", and " + shown(s.serviceOrigin + path) + " is no service URL");
  }
  FUZZ_REQUIRE(feedEndpoint(s.serviceOrigin + "/musteri-destek", "esya", s) ==
                   s.serviceOrigin + "/api/desktop/customer-notifications?service=esya",
               what);
}

void checkLoad(const std::optional<std::string>& origin, const std::optional<std::string>& hosts,
               const std::optional<std::string>& certificate) {
  auto getenv = [&](const char* name) -> const char* {
    const std::string variable = name;
    const std::optional<std::string>* value = variable == "BREVALO_SERVICE_ORIGIN"  ? &origin
                                              : variable == "BREVALO_PAYMENT_HOSTS" ? &hosts
                                              : variable == "BREVALO_EXTRA_CERTIFICATE"
                                                  ? &certificate
                                                  : nullptr;
    return value && *value ? (*value)->c_str() : nullptr;
  };
  const Settings::Defaults defaults{"https://app.brevalo.com.tr", "odeme.example.com.tr"};
  std::string error;
  const auto settings = Settings::load(getenv, error, defaults);
  if (!settings) {
    FUZZ_REQUIRE(!error.empty(), "refused without a message");
    return;
  }
  const auto& s = *settings;
  for (const auto& host : s.paymentHosts) {
    FUZZ_REQUIRE(!host.empty() && host.find(',') == std::string::npos, shown(host));
    FUZZ_REQUIRE(
        host.front() != ' ' && host.back() != ' ' && host.front() != '\t' && host.back() != '\t',
        shown(host));
    for (char c : host) FUZZ_REQUIRE(!(c >= 'A' && c <= 'Z'), shown(host));
  }
  FUZZ_REQUIRE(s.extraCertificate.empty() || s.extraCertificate.front() == '/',
               shown(s.extraCertificate));

  // The host list written back as a variable reads to the same list.
  const std::string hostsAgain = joined(s.paymentHosts);
  const std::string originAgain = s.serviceOrigin;
  const std::string certificateAgain = s.extraCertificate;
  auto getenvAgain = [&](const char* name) -> const char* {
    const std::string variable = name;
    if (variable == "BREVALO_SERVICE_ORIGIN") return originAgain.c_str();
    if (variable == "BREVALO_PAYMENT_HOSTS") return hostsAgain.c_str();
    if (variable == "BREVALO_EXTRA_CERTIFICATE") return certificateAgain.c_str();
    return nullptr;
  };
  const auto again = Settings::load(getenvAgain, error, defaults);
  FUZZ_REQUIRE(again && sameSettings(*again, s),
               "settings written back as variables read differently: hosts " + shown(hostsAgain));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto set = input.byte();
  const auto origin = input.line();
  const auto hosts = input.line();
  const auto certificate = input.line();

  checkOrigin(origin);
  checkLoad(set & 1 ? std::optional(origin) : std::nullopt,
            set & 2 ? std::optional(hosts) : std::nullopt,
            set & 4 ? std::optional(certificate) : std::nullopt);
  return 0;
}
