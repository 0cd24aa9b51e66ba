/*
 * Checks how settings come from an origin text and from environment variables.
 * Settings::fromOrigin accepts only an https scheme, host and optional port, and normalizes them.
 * Settings::load puts overrides from a lookup function on top of defaults and either returns
 * settings or fills in an error text. The lookup is passed in, so the tests never touch the real
 * environment.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>

#include <map>

namespace brevalo {
namespace {

// An absent port means the https default, in which case the origin text leaves it out too.
struct AcceptedOrigin {
  const char* text;
  const char* origin;
  const char* host;
  std::optional<int> port;
};

// Scheme and host are lower-cased, one trailing slash is dropped, and port 443 disappears. A port
// is read as a number, so 08443 becomes 8443. An IPv6 address keeps its brackets in the origin but
// loses them in the host.
TEST(SettingsFromOrigin, AcceptsHttpsOriginsAndNormalizesThem) {
  const std::vector<AcceptedOrigin> cases = {
      {"https://app.brevalo.com.tr", "https://app.brevalo.com.tr", "app.brevalo.com.tr", {}},
      {"https://app.brevalo.com.tr/", "https://app.brevalo.com.tr", "app.brevalo.com.tr", {}},
      {"https://App.Brevalo.COM.tr", "https://app.brevalo.com.tr", "app.brevalo.com.tr", {}},
      {"HTTPS://app.brevalo.com.tr", "https://app.brevalo.com.tr", "app.brevalo.com.tr", {}},
      {"https://app.brevalo.com.tr:443", "https://app.brevalo.com.tr", "app.brevalo.com.tr", {}},
      {"https://localhost:8443", "https://localhost:8443", "localhost", 8443},
      {"https://127.0.0.1:08443/", "https://127.0.0.1:8443", "127.0.0.1", 8443},
      {"https://[::1]:8443", "https://[::1]:8443", "::1", 8443},
      {"https://[::1]", "https://[::1]", "::1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto settings = Settings::fromOrigin(c.text);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->serviceOrigin, c.origin);
    EXPECT_EQ(settings->serviceHost, c.host);
    EXPECT_EQ(settings->servicePort, c.port);
  }
}

// A bare ? or # or an empty port is refused even with nothing after it, and surrounding space is
// not trimmed. Port 65979 is 65536 + 443, so it would pass as 443 if the number were cut to 16
// bits before the range check.
TEST(SettingsFromOrigin, RejectsAnythingButSchemeHostAndPort) {
  for (const char* text : {"",
                           "app.brevalo.com.tr",
                           "http://app.brevalo.com.tr",
                           "ftp://app.brevalo.com.tr",
                           "https://",
                           "https:///x",
                           "https:app.brevalo.com.tr",
                           "https://user@app.brevalo.com.tr",
                           "https://user:pw@app.brevalo.com.tr",
                           "https://@app.brevalo.com.tr",
                           "https://app.brevalo.com.tr/tr",
                           "https://app.brevalo.com.tr//",
                           "https://app.brevalo.com.tr?",
                           "https://app.brevalo.com.tr/?a=1",
                           "https://app.brevalo.com.tr#",
                           "https://app.brevalo.com.tr:",
                           "https://localhost:0",
                           "https://localhost:65536",
                           "https://localhost:65979",
                           "https://app%2Ebrevalo.com.tr",
                           "https://app_brevalo.com.tr",
                           " https://app.brevalo.com.tr"}) {
    EXPECT_FALSE(Settings::fromOrigin(text).has_value()) << text;
  }
}

using Environment = std::map<std::string, std::string>;

// Runs load on a map in place of the process environment. The defaults use invented hosts, so
// expectations do not depend on what is built in.
std::optional<Settings> loadWith(const Environment& environment, std::string& error,
                                 const Settings::Defaults& defaults = {
                                     "https://default.example", "pay.example,www.pay.example"}) {
  return Settings::load(
      [&](const char* name) -> const char* {
        auto found = environment.find(name);
        // Null for a missing name and "" for an empty value must stay distinct, because load
        // treats them differently. The pointer refers into the caller's map, which outlives the
        // call.
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      error, defaults);
}

// One environment and the settings expected from it; an empty certificate means none is
// configured.
struct LoadCase {
  const char* what;
  Environment environment;
  const char* origin;
  std::optional<int> port;
  std::vector<std::string> paymentHosts;
  const char* certificate;
};

// The messy host list splits at its commas into five items, of which three are empty after
// trimming, leaving pay.one and pay.two. A payment host variable that is set but empty clears the
// default hosts, while an unset one keeps them.
TEST(SettingsLoad, DefaultsAndOverrides) {
  const std::vector<std::string> defaultHosts = {"pay.example", "www.pay.example"};
  const std::vector<LoadCase> cases = {
      {"defaults", {}, "https://default.example", {}, defaultHosts, ""},
      {"origin override with a port",
       {{"BREVALO_SERVICE_ORIGIN", "https://localhost:8443"}},
       "https://localhost:8443",
       8443,
       defaultHosts,
       ""},
      {"payment hosts trimmed, empty items dropped, lower-cased",
       {{"BREVALO_PAYMENT_HOSTS", " Pay.One , ,\tpay.two,, "}},
       "https://default.example",
       {},
       {"pay.one", "pay.two"},
       ""},
      {"empty payment hosts mean none",
       {{"BREVALO_PAYMENT_HOSTS", ""}},
       "https://default.example",
       {},
       {},
       ""},
      {"absolute certificate path",
       {{"BREVALO_EXTRA_CERTIFICATE", "/etc/brevalo/demo.pem"}},
       "https://default.example",
       {},
       defaultHosts,
       "/etc/brevalo/demo.pem"},
      {"empty certificate path means none",
       {{"BREVALO_EXTRA_CERTIFICATE", ""}},
       "https://default.example",
       {},
       defaultHosts,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const auto settings = loadWith(c.environment, error);
    ASSERT_TRUE(settings.has_value()) << error;
    EXPECT_EQ(settings->serviceOrigin, c.origin);
    EXPECT_EQ(settings->servicePort, c.port);
    EXPECT_EQ(settings->paymentHosts, c.paymentHosts);
    EXPECT_EQ(settings->extraCertificate, c.certificate);
  }
}

// An empty origin is an error, unlike empty payment hosts or an empty certificate path. The
// message has to name the variable at fault, or say "built-in" when the default itself is unusable
// and there is no variable to blame.
TEST(SettingsLoad, UnusableValuesGiveAnErrorNamingTheirSource) {
  struct ErrorCase {
    const char* what;
    Environment environment;
    Settings::Defaults defaults;
    std::vector<std::string> mentioned;
  };
  const Settings::Defaults good = {"https://default.example", "pay.example"};
  const std::vector<ErrorCase> cases = {
      {"http origin",
       {{"BREVALO_SERVICE_ORIGIN", "http://localhost:8080"}},
       good,
       {"BREVALO_SERVICE_ORIGIN", "http://localhost:8080", "https"}},
      {"origin with a path",
       {{"BREVALO_SERVICE_ORIGIN", "https://localhost/app"}},
       good,
       {"BREVALO_SERVICE_ORIGIN", "path"}},
      {"empty origin", {{"BREVALO_SERVICE_ORIGIN", ""}}, good, {"BREVALO_SERVICE_ORIGIN"}},
      {"relative certificate path",
       {{"BREVALO_EXTRA_CERTIFICATE", "certs/demo.pem"}},
       good,
       {"BREVALO_EXTRA_CERTIFICATE", "absolute", "certs/demo.pem"}},
      {"bad built-in origin", {}, {"https://x.example/path", ""}, {"built-in", "x.example/path"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(loadWith(c.environment, error, c.defaults).has_value());
    // Only fragments are required, so the rest of the wording can change freely.
    for (const auto& text : c.mentioned) EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

// Calls load without explicit defaults and with nothing set in the environment. The expected
// origin is derived from builtInDefaults, so the test keeps working when the built-in address
// changes, as long as fromOrigin accepts it.
TEST(SettingsLoad, BuiltInDefaultsAreUsable) {
  std::string error;
  const auto settings = Settings::load([](const char*) -> const char* { return nullptr; }, error);
  ASSERT_TRUE(settings.has_value()) << error;
  const auto expected = Settings::fromOrigin(Settings::builtInDefaults().origin);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(settings->serviceOrigin, expected->serviceOrigin);
  EXPECT_TRUE(settings->extraCertificate.empty());
}

}  // namespace
}  // namespace brevalo
