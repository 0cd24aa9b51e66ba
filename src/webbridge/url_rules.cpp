#include "webbridge/url_rules.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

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

}  // namespace

std::optional<UrlParts> parseUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri(boost::urls::string_view(text.data(), text.size()));
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& view = *parsed;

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
    return settings.serviceOrigin + "/api/delivery/notifications/" + role + segments[2];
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

std::string percentEncodeQueryAllowed(std::string_view text) {
  static constexpr std::string_view kKept = "!$&'()*+,-./:;=?@_~";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9');
    if (alnum || kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace brevalo
