/*
 * Reads the parts of an HTTP request and builds the answers to it. Query strings and form bodies
 * share one parser, parseItems, which splits first and decodes afterwards; the lookups and
 * splitItems are thin layers over it. The readers report a missing or malformed part as nullopt
 * instead of throwing, so handlers can choose the answer. The response builders set the status and
 * content type, and JSON bodies go through dumpJson.
 */
#include "http.h"

#include <algorithm>
#include <cctype>

namespace demo {
namespace {

// The casts matter because tolower is undefined for negative values, which a plain char can hold.
// Names of different length compare as unequal.
bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps "b" apart from "b=": the first has no value, the second an empty one. firstValue relies on
// this difference.
struct Item {
  std::string name;
  std::optional<std::string> value;  // absent for an item written without "="
};

// For example "a=1&&b&c=" gives a with "1", b without a value and c with an empty one; the empty
// piece is skipped.
std::vector<Item> parseItems(std::string_view text, bool plusIsSpace) {
  std::vector<Item> items;
  while (!text.empty()) {
    const auto end = text.find('&');
    const auto piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      items.push_back({percentDecode(piece, plusIsSpace), std::nullopt});
    } else {
      // Decoding after the split keeps an encoded "&" or "=" inside its value, and only the first
      // "=" separates, so "a=b=c" gives "b=c".
      items.push_back({percentDecode(piece.substr(0, eq), plusIsSpace),
                       percentDecode(piece.substr(eq + 1), plusIsSpace)});
    }
  }
  return items;
}

// Passes over items written without "=": "x&x=1" gives "1", while "x=&x=1" gives the empty text.
std::optional<std::string> firstValue(std::string_view text, std::string_view name,
                                      bool plusIsSpace) {
  for (auto& item : parseItems(text, plusIsSpace)) {
    if (item.name == name && item.value) return std::move(item.value);
  }
  return std::nullopt;
}

}  // namespace

// When a header is repeated, the first one counts.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

// Searches every Cookie header in order. Cookie names are compared with their case, unlike header
// names, and the value is returned without decoding.
std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!sameName(key, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      auto pair = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
        return std::string(pair.substr(eq + 1));
      }
    }
  }
  return std::nullopt;
}

// A "+" stays a plus here, while formValue reads it as a space, as form encoding writes it.
std::optional<std::string> Request::queryValue(std::string_view name) const {
  return firstValue(query, name, false);
}

std::optional<std::string> Request::formValue(std::string_view name) const {
  return firstValue(body, name, true);
}

// With exceptions turned off, a syntax error yields a discarded value. Arrays and bare scalars are
// refused as well, so callers can look up members directly. The body is parsed anew on each call.
std::optional<nlohmann::json> Request::jsonBody() const {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

Response jsonResponse(int status, const nlohmann::json& body) {
  return {status, "application/json; charset=utf-8", dumpJson(body), {}};
}

Response detailResponse(int status, std::string_view detail) {
  return jsonResponse(status, {{"detail", detail}});
}

Response htmlResponse(int status, std::string html) {
  return {status, "text/html; charset=utf-8", std::move(html), {}};
}

// The location is sent as given, so callers must encode whatever they put into it.
Response redirectResponse(std::string location) {
  Response response{302, "text/plain; charset=utf-8", "", {}};
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

// Without Max-Age or Expires the cookie lasts for the browser session. The value is written as it
// is, so it must not contain a semicolon.
std::string sessionCookie(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value) + "; Path=/; Secure; HttpOnly; SameSite=Lax";
}

// The path has to match the one in sessionCookie, or the browser would treat this as a different
// cookie and keep the old one.
std::string expiredCookie(std::string_view name) {
  return std::string(name) + "=; Path=/; Secure; HttpOnly; Max-Age=0";
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Two more characters must follow the "%". "%41" gives 4 * 16 + 1 = 65, the letter A, while a
    // cut-off "%4" or an invalid "%zz" is kept as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Without the unsigned type, bytes above 127 could be negative and index outside the digit
    // table. Byte 195 gives digits 12 and 3, written "%C3".
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// An item without "=" comes out with an empty value, so callers can no longer tell it from
// "name=".
Pairs splitItems(std::string_view text, bool plusIsSpace) {
  Pairs pairs;
  for (auto& item : parseItems(text, plusIsSpace)) {
    pairs.emplace_back(std::move(item.name), item.value.value_or(""));
  }
  return pairs;
}

// Splitting comes before decoding, so an encoded slash stays inside its segment. Leading, trailing
// and doubled slashes add no segments.
std::vector<std::string> pathSegments(std::string_view path) {
  std::vector<std::string> segments;
  while (!path.empty()) {
    const auto end = path.find('/');
    const auto piece = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end + 1);
    if (!piece.empty()) segments.push_back(percentDecode(piece));
  }
  return segments;
}

// A member of another type counts as absent: the number 42 is not turned into text.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Invalid UTF-8 is replaced instead of making dump throw, which matters because request text can
// end up in answers. Letters outside ASCII are written as they are.
std::string dumpJson(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace demo
