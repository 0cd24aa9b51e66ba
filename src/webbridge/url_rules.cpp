#include "webbridge/url_rules.h"

#include <algorithm>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <filesystem>

#include "common/control_bytes.h"

namespace brevalo {
namespace {

// The port digits as a number; nothing when they do not name a TCP port.
// (Boost's port_number() wraps silently on overflow, so the text is read here.)
std::optional<int> portFromDigits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<int>(value);
}

std::vector<std::string> pathSegments(const std::string& path) {
  std::vector<std::string> segments;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

void appendEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

// The length of the scheme the text starts with (ALPHA *( ALPHA / DIGIT /
// "+" / "-" / "." ) followed by ":"); nothing when it starts with none.
std::optional<std::size_t> schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// pchar without percent-escapes, and "/": what a path may hold as it is.
bool allowedInPath(char c) {
  static constexpr std::string_view kOthers = "-._~!$&'()*+,;=:@/";
  return isAlpha(c) || isDigit(c) || kOthers.find(c) != std::string_view::npos;
}

// A decoded path segment as one segment of another path, otherwise as it
// is: the bytes that would end it, start a query or fragment, or be read as
// an escape are escaped again. A dot segment would climb out of the feed's
// path, and a control byte would let the HTTP layer read another URL than
// this one (a NUL ends it there): both are refused.
std::optional<std::string> asPathSegment(const std::string& segment) {
  if (segment == "." || segment == ".." || holdsControlByte(segment)) return std::nullopt;
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    if (c == '/' || c == '?' || c == '#' || c == '%' || c == '\\') {
      appendEscaped(out, c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view text) {
  const std::string escaped = percentEncodeOutsideAuthority(text);
  auto parsed = boost::urls::parse_uri(boost::urls::string_view(escaped));
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& view = *parsed;
  // Boost.URL 1.81 ends the port at its first non-digit and reads the rest as
  // the path ("https://h:443x/" gives port 443, path "x/"; boostorg/url#680).
  // After an authority the path is empty or starts with "/".
  const auto encodedPath = view.encoded_path();
  if (view.has_authority() && !encodedPath.empty() && encodedPath.front() != '/')
    return std::nullopt;

  UrlParts parts;
  parts.absolute = std::string(text);
  parts.scheme = std::string(view.scheme());
  if (view.has_authority()) {
    // host_address() is decoded and drops the brackets of an IPv6 literal.
    std::string host = view.host_address();
    if (!host.empty()) parts.host = std::move(host);
  }
  if (view.has_port() && !view.port().empty()) {
    parts.port = portFromDigits(std::string_view(view.port().data(), view.port().size()));
    if (!parts.port) return std::nullopt;
  }

  parts.path = view.path();
  if (parts.path.size() > 1 && parts.path.back() == '/') parts.path.pop_back();

  // Boost decodes "+" as a space by default; the query keeps "+" as it is.
  if (view.has_query() && !view.encoded_query().empty()) {
    for (const auto& param : view.params(boost::urls::encoding_opts(false, false, false))) {
      std::optional<std::string> value;
      if (param.has_value) value = param.value;
      parts.queryItems.emplace_back(param.key, std::move(value));
    }
  }
  return parts;
}

bool isServiceURL(const UrlParts& url, const Settings& settings) {
  if (url.scheme != "https") return false;
  if (url.host != settings.serviceHost) return false;
  if (settings.servicePort) return url.port == settings.servicePort;
  return !url.port || *url.port == 443;
}

bool isServiceURL(std::string_view url, const Settings& settings) {
  auto parts = parseUrl(url);
  return parts && isServiceURL(*parts, settings);
}

std::string feedEndpoint(const UrlParts& url, const std::string& serviceKey,
                         const Settings& settings) {
  if (!isServiceURL(url, settings)) return {};

  const auto segments = pathSegments(url.path);
  if (segments.size() >= 3 && segments[0] == "paket" &&
      (segments[1] == "isletme" || segments[1] == "kurye")) {
    const char* role = segments[1] == "isletme" ? "manager/" : "courier/";
    const auto id = asPathSegment(segments[2]);
    if (!id) return {};
    return settings.serviceOrigin + "/api/delivery/notifications/" + role + *id;
  }

  if (startsWith(url.path, "/yonetim/") || startsWith(url.path, "/garson/") ||
      startsWith(url.path, "/mutfak/")) {
    for (const auto& [name, value] : url.queryItems) {
      if (name != "sid") continue;
      if (value) {
        return settings.serviceOrigin +
               "/api/mobile/notifications?sid=" + percentEncodeQueryAllowed(*value);
      }
      break;  // only the first "sid" counts; without a value it gives no feed here
    }
  }

  if (startsWith(url.path, "/musteri-hesabim") || startsWith(url.path, "/musteri-destek")) {
    return settings.serviceOrigin + "/api/desktop/customer-notifications?service=" + serviceKey;
  }
  return {};
}

std::string feedEndpoint(std::string_view url, const std::string& serviceKey,
                         const Settings& settings) {
  auto parts = parseUrl(url);
  return parts ? feedEndpoint(*parts, serviceKey, settings) : std::string();
}

std::optional<std::string> schemeOf(std::string_view text) {
  const auto length = schemeLength(text);
  if (!length) return std::nullopt;
  std::string scheme(text.substr(0, *length));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with each valid "%XX" escape decoded, once; a "%" that starts
// none stays as it is.
std::string percentDecodedOnce(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string asciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Every byte but the unreserved ones, "@" and "," escaped: nothing a mail
// program could read as the end of a field, a new field or a fragment.
std::string mailtoEncoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@' ||
        c == ',') {
      out.push_back(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

bool isMailtoFieldKept(const std::string& name) {
  for (const char* kept : {"to", "cc", "bcc", "subject", "body", "in-reply-to"}) {
    if (name == kept) return true;
  }
  return false;
}

}  // namespace

bool isLocalResourceURL(const UrlParts& url, const std::string& resourceDirectory) {
  if (url.scheme != "file" || (url.host && !url.host->empty())) return false;
  const auto directory = std::filesystem::path(resourceDirectory).lexically_normal().string();
  if (directory.empty() || directory.front() != '/') return false;
  const auto& path = url.path;
  if (std::filesystem::path(path).lexically_normal().string() != path) return false;
  const auto prefix = directory.back() == '/' ? directory : directory + "/";
  return path.size() > prefix.size() && path.starts_with(prefix);
}

std::optional<std::string> mailtoForMailProgram(std::string_view text) {
  if (schemeOf(text) != "mailto") return std::nullopt;
  text.remove_prefix(std::string_view("mailto:").size());
  text = text.substr(0, text.find('#'));
  const auto question = text.find('?');
  std::string result = "mailto:" + mailtoEncoded(percentDecodedOnce(text.substr(0, question)));
  if (question == std::string_view::npos) return result;

  char separator = '?';
  std::string_view fields = text.substr(question + 1);
  while (true) {
    const auto end = std::min(fields.find('&'), fields.size());
    const auto field = fields.substr(0, end);
    const auto equals = field.find('=');
    if (equals != std::string_view::npos) {
      const auto name = asciiLowerCase(percentDecodedOnce(field.substr(0, equals)));
      if (isMailtoFieldKept(name)) {
        result += separator;
        result += name + "=" + mailtoEncoded(percentDecodedOnce(field.substr(equals + 1)));
        separator = '&';
      }
    }
    if (end == fields.size()) break;
    fields.remove_prefix(end + 1);
  }
  return result;
}

std::string percentEncodeOutsideAuthority(std::string_view text) {
  const auto length = schemeLength(text);
  if (!length) return std::string(text);
  std::size_t pos = *length + 1;
  if (text.substr(pos).starts_with("//")) {
    pos = std::min(text.find_first_of("/?#", pos + 2), text.size());
  }
  std::string out(text.substr(0, pos));
  out.reserve(text.size());

  enum class Part { path, query, fragment };
  Part part = Part::path;
  const bool rootedPath = pos < text.size() && text[pos] == '/';
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if ((c == '?' && part == Part::path) || (c == '#' && part != Part::fragment)) {
      part = c == '?' ? Part::query : Part::fragment;
      out.push_back(c);
    } else if (c == '%' && pos + 2 < text.size() && isHexDigit(text[pos + 1]) &&
               isHexDigit(text[pos + 2])) {
      out.append(text.substr(pos, 3));
      pos += 2;
    } else if (allowedInPath(c) || (c == '?' && part != Part::path) ||
               (c == ' ' && part == Part::path && rootedPath)) {
      out.push_back(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string percentEncodeQueryAllowed(std::string_view text) {
  static constexpr std::string_view kKept = "!$&'()*+,-./:;=?@_~";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (isAlpha(c) || isDigit(c) || kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace brevalo
