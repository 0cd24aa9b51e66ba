/*
 * Builds the settings from a variable lookup supplied by the caller and from built-in defaults.
 * load() picks the origin text, has parseOrigin() check it and derive host, port and normalized
 * origin, then adds the payment hosts and the certificate path. The first unusable value ends the
 * load with an empty result and a full sentence in `error`, built around the short reason from
 * parseOrigin(). fromOrigin() runs the same origin check but drops the reason.
 */
#include "shell/settings.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <string_view>

namespace brevalo {
namespace {

constexpr const char* kOriginVariable = "BREVALO_SERVICE_ORIGIN";
constexpr const char* kPaymentHostsVariable = "BREVALO_PAYMENT_HOSTS";
constexpr const char* kCertificateVariable = "BREVALO_EXTRA_CERTIFICATE";

std::string lowerCase(std::string text) {
  // std::tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isHostNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Reads an origin text; on failure `why` says what is wrong with it.
std::optional<Settings> parseOrigin(std::string_view text, std::string& why) {
  // The parsed view points into `text`, so whatever outlives this call is copied into strings
  // below.
  auto parsed = boost::urls::parse_uri(boost::urls::string_view(text.data(), text.size()));
  if (!parsed) {
    why = "it is not an absolute URL";
    return std::nullopt;
  }
  const boost::urls::url_view& view = *parsed;
  if (lowerCase(std::string(view.scheme())) != "https") {
    why = "the scheme must be https";
    return std::nullopt;
  }
  if (!view.has_authority() || view.encoded_host().empty()) {
    why = "it names no host";
    return std::nullopt;
  }
  if (view.has_userinfo()) {
    why = "it must not carry a user name or password";
    return std::nullopt;
  }
  if (!view.encoded_path().empty() && view.encoded_path() != "/") {
    why = "it must not have a path";
    return std::nullopt;
  }
  if (view.has_query() || view.has_fragment()) {
    why = "it must not have a query or fragment";
    return std::nullopt;
  }

  Settings settings;
  std::string host = lowerCase(std::string(view.encoded_host()));
  switch (view.host_type()) {
    case boost::urls::host_type::name:
      for (char c : host) {
        // This also turns away percent escapes and underscores, which the URL parser lets through.
        if (!isHostNameCharacter(c)) {
          why = "the host name may hold only letters, digits, \"-\" and \".\"";
          return std::nullopt;
        }
      }
      settings.serviceHost = host;
      break;
    case boost::urls::host_type::ipv4:
      settings.serviceHost = host;
      break;
    case boost::urls::host_type::ipv6:
      settings.serviceHost = lowerCase(view.host_address());  // without the brackets
      break;
    default:
      why = "the host is not usable";
      return std::nullopt;
  }

  if (view.has_port()) {
    const auto digits = view.port();
    long port = 0;
    for (char c : digits) {
      port = port * 10 + (c - '0');
      // Stopping here keeps a long run of digits from overflowing `port`; the value is already out
      // of range for the check below.
      if (port > 65535) break;
    }
    if (digits.empty() || port < 1 || port > 65535) {
      why = "the port must be a number from 1 to 65535";
      return std::nullopt;
    }
    if (port != 443) settings.servicePort = static_cast<int>(port);
  }

  settings.serviceOrigin = "https://" + host;
  if (settings.servicePort) settings.serviceOrigin += ":" + std::to_string(*settings.servicePort);
  return settings;
}

// Comma-separated host names, trimmed, empty items dropped, in lower case.
std::vector<std::string> splitHosts(std::string_view text) {
  std::vector<std::string> hosts;
  std::string_view::size_type start = 0;
  // After the last item `start` is size + 1, which ends the loop. For "a,,B " it takes the values
  // 0, 2, 3 and 6, and the result is "a" and "b".
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) {
      item.remove_prefix(1);
    }
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) {
      item.remove_suffix(1);
    }
    if (!item.empty()) hosts.push_back(lowerCase(std::string(item)));
    start = end + 1;
  }
  return hosts;
}

}  // namespace

// Payment hosts and extra certificate keep their initial values here; only load() fills them.
std::optional<Settings> Settings::fromOrigin(const std::string& origin) {
  std::string why;
  return parseOrigin(origin, why);
}

std::optional<Settings> Settings::load(const std::function<const char*(const char*)>& getenv,
                                       std::string& error) {
  return load(getenv, error, builtInDefaults());
}

Settings::Defaults Settings::builtInDefaults() {
  return {BREVALO_DEFAULT_ORIGIN, BREVALO_DEFAULT_PAYMENT_HOSTS};
}

// A variable that is set overrides its default even when it is empty: an
// empty origin is an error, an empty host list means no payment gateway and an
// empty certificate path means no extra certificate.
std::optional<Settings> Settings::load(const std::function<const char*(const char*)>& getenv,
                                       std::string& error, const Defaults& defaults) {
  // A null result means the variable is not set; an empty text counts as set.
  const char* originOverride = getenv(kOriginVariable);
  const std::string originText = originOverride ? originOverride : defaults.origin;
  std::string why;
  auto settings = parseOrigin(originText, why);
  if (!settings) {
    // Names where the text came from, so the user knows whether to correct the variable or the
    // built-in value is at fault.
    error = std::string(originOverride ? kOriginVariable : "The built-in service origin") + " \"" +
            originText + "\" is not usable: " + why +
            " (expected https://host or https://host:port).";
    return std::nullopt;
  }

  const char* hostsOverride = getenv(kPaymentHostsVariable);
  settings->paymentHosts =
      splitHosts(hostsOverride ? std::string_view(hostsOverride) : defaults.paymentHosts);

  if (const char* certificate = getenv(kCertificateVariable)) {
    const std::string path = certificate;
    // A relative path would depend on the directory the program was started from. The empty path
    // is let through.
    if (!path.empty() && path.front() != '/') {
      error =
          std::string(kCertificateVariable) + " must be an absolute path, not \"" + path + "\".";
      return std::nullopt;
    }
    settings->extraCertificate = path;
  }
  return settings;
}

}  // namespace brevalo
