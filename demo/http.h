#pragma once

// The demo's own view of one HTTP exchange, free of libsoup types, so that
// every route is a plain function from a request to a response.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace demo {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;   // as sent, still percent-encoded
  std::string query;  // as sent, without "?"; empty when there is none
  Pairs headers;      // in the order received
  std::string body;
  std::vector<std::string> params;  // decoded path segments matched by "*" in the route

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> cookie(std::string_view name) const;
  // First query item of that name that has a value.
  std::optional<std::string> queryValue(std::string_view name) const;
  // A field of an application/x-www-form-urlencoded body.
  std::optional<std::string> formValue(std::string_view name) const;
  // The body when it is a JSON object; nullopt otherwise.
  std::optional<nlohmann::json> jsonBody() const;
};

struct Response {
  int status = 200;
  std::string contentType;
  std::string body;
  Pairs headers;  // extra headers; Set-Cookie may repeat
  // A body that keeps coming, as from a slow server: `body` at once, then
  // each of `laterPieces` `pieceIntervalMs` apart. With `cutOff` the
  // connection is dropped after the last piece instead of the body ending,
  // as when the server goes away mid-way.
  std::vector<std::string> laterPieces{};
  int pieceIntervalMs = 0;
  bool cutOff = false;
};

Response jsonResponse(int status, const nlohmann::json& body);
Response detailResponse(int status, std::string_view detail);
Response htmlResponse(int status, std::string html);
Response redirectResponse(std::string location);

// "name=value; Path=/; Secure; HttpOnly; SameSite=Lax" with no Domain, so the
// cookie stays with the exact host that set it.
std::string sessionCookie(std::string_view name, std::string_view value);
std::string expiredCookie(std::string_view name);

// Percent-decoding; "+" becomes a space only when plusIsSpace.
std::string percentDecode(std::string_view text, bool plusIsSpace = false);
// Encodes everything but unreserved characters (RFC 3986).
std::string percentEncode(std::string_view text);
// Splits "a=1&b&c=%20" into decoded pairs; an item without "=" has an empty value.
Pairs splitItems(std::string_view text, bool plusIsSpace);
// Non-empty, decoded segments of a path.
std::vector<std::string> pathSegments(std::string_view path);

// A text member of a JSON object, or nullopt when absent or of another type.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key);
// JSON text that never throws: invalid UTF-8 is replaced.
std::string dumpJson(const nlohmann::json& value, int indent = -1);

}  // namespace demo
