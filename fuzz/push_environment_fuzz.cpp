// The push environment read from a provisioning profile: only "sandbox" or
// "production"; "sandbox" only when the property list between the first
// "<?xml" and the first "</plist>" says "development"; bytes after that
// "</plist>" change nothing; and a profile whose property list grants the
// development environment gives "sandbox" whatever binary wrapping
// surrounds it.
//
// Input: the profile bytes.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "push/environment.h"

namespace {

using namespace brevalo;
using fuzz::shown;

constexpr std::string_view kStart = "<?xml";
constexpr std::string_view kEnd = "</plist>";

std::string entitlement(const char* environment) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
             "<key>Entitlements</key><dict><key>com.apple.developer.aps-environment</key>"
             "<string>") +
         environment + "</string></dict></dict></plist>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto environment = pushEnvironmentFromProfile(bytes);
  FUZZ_REQUIRE(environment == "sandbox" || environment == "production", shown(environment));

  const auto start = bytes.find(kStart);
  const auto end = bytes.find(kEnd);
  if (environment == "sandbox") {
    FUZZ_REQUIRE(start != std::string::npos && end != std::string::npos && start < end &&
                     bytes.substr(start, end - start).find("development") != std::string::npos,
                 "sandbox from " + shown(bytes));
  }
  if (end != std::string::npos) {
    FUZZ_REQUIRE(pushEnvironmentFromProfile(bytes + bytes) == environment,
                 "bytes after the first </plist> changed the answer for " + shown(bytes));
  }

  // The fuzzed bytes as the binary wrapping of a well-formed profile.
  const auto half = bytes.size() / 2;
  const std::string before = bytes.substr(0, half);
  const std::string after = bytes.substr(half);
  if (before.find(kStart) == std::string::npos && before.find(kEnd) == std::string::npos) {
    FUZZ_REQUIRE(
        pushEnvironmentFromProfile(before + entitlement("development") + after) == "sandbox",
        "development profile wrapped in " + shown(before) + " and " + shown(after));
    FUZZ_REQUIRE(
        pushEnvironmentFromProfile(before + entitlement("production") + after) == "production",
        "production profile wrapped in " + shown(before) + " and " + shown(after));
  }
  return 0;
}
