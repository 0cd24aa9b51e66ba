// The two query encodings: the output holds only the bytes its set keeps and
// "%XX" escapes with upper-case hex digits, and decoding it gives the input
// back. A value encoded for the sign-in query also reads back through the URL
// rules as the one item it was written as.
//
// Input: the text to encode.

#include <string>
#include <string_view>

#include "account/sign_in_rules.h"
#include "fuzz_support.h"
#include "webbridge/url_rules.h"

namespace {

using namespace brevalo;
using fuzz::shown;

bool isAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Checks the shape of `encoded` (kept bytes and escapes only) and decodes it.
std::string decodeChecked(const std::string& encoded, std::string_view kept,
                          const std::string& what) {
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      FUZZ_REQUIRE(
          i + 2 < encoded.size() && isUpperHex(encoded[i + 1]) && isUpperHex(encoded[i + 2]),
          what + " " + shown(encoded) + ": a bad escape");
      decoded += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
      i += 2;
    } else {
      FUZZ_REQUIRE(isAlnum(c) || kept.find(c) != std::string_view::npos,
                   what + " " + shown(encoded) + " keeps " + shown(std::string(1, c)));
      decoded += c;
    }
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto value = percentEncodeQueryValue(text);
  FUZZ_REQUIRE(decodeChecked(value, "-._~", "query value") == text,
               shown(text) + " encodes to " + shown(value));

  const auto allowed = percentEncodeQueryAllowed(text);
  FUZZ_REQUIRE(decodeChecked(allowed, "!$&'()*+,-./:;=?@_~", "query-allowed text") == text,
               shown(text) + " encodes to " + shown(allowed));

  // The customer number of the sign-in query is one item, read back as it was.
  const auto url = parseUrl("https://app.brevalo.com.tr/api/auth/users?customer_id=" + value);
  FUZZ_REQUIRE(url.has_value(), shown(value));
  FUZZ_REQUIRE(url->queryItems.size() == 1 && url->queryItems[0].first == "customer_id" &&
                   url->queryItems[0].second == text,
               shown(text) + " does not read back from the query");
  return 0;
}
