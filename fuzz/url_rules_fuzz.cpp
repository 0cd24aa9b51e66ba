// The URL rules and the feed mapping, checked against GLib's reading of the
// same URLs: libsoup reads every URL it is given with g_uri_parse (and so
// do the web engine's network loads), so a URL the rules take for the
// service must name the service's host and port there too. What a clicked
// mailto: link hands the mail program is read as a lenient mail program
// would read it.
//
// Input: one byte choosing the origin (a fixed one, or the first line as an
// origin text) and how the URL is formed (the text as it is, or the origin
// followed by the start of a page with a feed and the text), one byte
// choosing the service key, then the text.

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "shell/settings.h"
#include "webbridge/url_rules.h"

namespace {

using namespace brevalo;
using fuzz::shown;

// libsoup's SOUP_HTTP_URI_FLAGS.
constexpr auto kSoupFlags = static_cast<GUriFlags>(
    G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
    G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_SCHEME_NORMALIZE);

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

struct FreeText {
  void operator()(char* text) const { g_free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

const char* const kOrigins[] = {"https://app.brevalo.com.tr", "https://localhost:8443",
                                "https://127.0.0.1:41237", "https://[::1]:8443"};
const char* const kKeys[] = {"all", "adisyon", "paket", "esya", "evcil"};
const char* const kPageStarts[] = {"",
                                   "/paket/isletme/",
                                   "/paket/kurye/",
                                   "/yonetim/",
                                   "/garson/x?sid=",
                                   "/mutfak/x?a=1&sid",
                                   "/musteri-hesabim",
                                   "/musteri-destek"};
constexpr const char* kResources = "/res";

bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// GLib reads `url` as libsoup does and finds the service's host and port.
void requireServiceForGlib(const std::string& url, const Settings& settings,
                           const std::string& what) {
  if (hasNul(url)) fuzz::fail(what + " holds a NUL byte: " + shown(url));
  GError* error = nullptr;
  Uri uri(g_uri_parse(url.c_str(), kSoupFlags, &error));
  if (!uri) {
    const std::string why = error->message;
    g_error_free(error);
    fuzz::fail(what + " " + shown(url) + " is no URL for GLib: " + why);
  }
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  const int port = g_uri_get_port(uri.get()) < 0 ? 443 : g_uri_get_port(uri.get());
  FUZZ_REQUIRE(std::string(scheme) == "https",
               what + " " + shown(url) + ": GLib reads scheme " + shown(scheme));
  FUZZ_REQUIRE(host && settings.serviceHost == host,
               what + " " + shown(url) + ": GLib reads host " + shown(host ? host : "(none)") +
                   ", the service host is " + shown(settings.serviceHost));
  FUZZ_REQUIRE(port == settings.servicePort.value_or(443),
               what + " " + shown(url) + ": GLib reads port " + std::to_string(port));
}

void checkParse(const std::string& url) {
  const auto parts = parseUrl(url);
  if (!parts) return;
  FUZZ_REQUIRE(parts->absolute == url, shown(url));
  FUZZ_REQUIRE(!parts->port || (*parts->port >= 0 && *parts->port <= 65535), shown(url));
}

// The escaped form is stable: escaping it again changes nothing.
void checkEscaping(const std::string& url) {
  const auto escaped = percentEncodeOutsideAuthority(url);
  FUZZ_REQUIRE(percentEncodeOutsideAuthority(escaped) == escaped,
               shown(url) + " escapes to " + shown(escaped) + ", which escapes further");
  if (!schemeOf(url)) FUZZ_REQUIRE(escaped == url, shown(url));
}

// The scheme as GLib peeks at it.
void checkScheme(const std::string& url) {
  if (hasNul(url)) return;
  const auto ours = schemeOf(url);
  const char* glib = g_uri_peek_scheme(url.c_str());
  FUZZ_REQUIRE(ours.has_value() == (glib != nullptr) && (!ours || *ours == glib),
               shown(url) + ": scheme " + shown(ours.value_or("(none)")) + ", GLib peeks " +
                   shown(glib ? glib : "(none)"));
}

// A file the rules take for one of the program's own pages lies inside the
// resource directory as GLib reads the URL too.
void checkLocalResource(const std::string& url) {
  const auto parts = parseUrl(url);
  if (!parts || !isLocalResourceURL(*parts, kResources)) return;
  const auto escaped = percentEncodeOutsideAuthority(url);
  if (hasNul(escaped)) fuzz::fail("local resource URL with a NUL byte: " + shown(url));
  Uri uri(g_uri_parse(escaped.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return;  // no file GLib could name either
  const char* host = g_uri_get_host(uri.get());
  const std::string path = g_uri_get_path(uri.get());
  FUZZ_REQUIRE(std::string(g_uri_get_scheme(uri.get())) == "file", shown(url));
  FUZZ_REQUIRE(!host || !*host, shown(url) + ": GLib reads host " + shown(host));
  const auto normal = std::filesystem::path(path).lexically_normal().string();
  const std::string directory = std::string(kResources) + "/";
  FUZZ_REQUIRE(normal.starts_with(directory) && normal.size() > directory.size(),
               shown(url) + ": GLib reads path " + shown(path));
}

bool isUnreservedOrAt(char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@' || c == ',';
}

// Only letters, digits, "-._~@," and "%XX" escapes: nothing a reader could
// take for the end of the address, a field, a value or the fields.
bool isInertMailText(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isUnreservedOrAt(text[i])) continue;
    if (text[i] != '%' || i + 2 >= text.size() || !g_ascii_isxdigit(text[i + 1]) ||
        !g_ascii_isxdigit(text[i + 2]))
      return false;
    i += 2;
  }
  return true;
}

// Percent-decoded as GLib decodes it; the text as it is when GLib refuses
// (a NUL escape).
std::string unescaped(const std::string& text) {
  Text decoded(g_uri_unescape_string(text.c_str(), nullptr));
  return decoded ? std::string(decoded.get()) : text;
}

// The URL the mail program is handed for a clicked mailto: link, read as the
// most lenient mail program might: a "#" does not end the fields, "&amp;"
// and ";" separate fields like "&", and a name is compared percent-decoded
// once or twice, in lower case and without surrounding spaces. It names no
// field but the address and the message fields, and every address and value
// is inert text, so no reader finds a field in it.
void checkMailProgramUrl(const std::string& url) {
  const auto mail = mailtoForMailProgram(url);
  const char* peeked = hasNul(url) ? nullptr : g_uri_peek_scheme(url.c_str());
  if (!mail) {
    FUZZ_REQUIRE(!peeked || std::string(peeked) != "mailto",
                 "the mailto: link " + shown(url) + " is not handed on");
    return;
  }
  const std::string what = shown(url) + " is handed on as " + shown(*mail);
  FUZZ_REQUIRE(hasNul(url) || (peeked && std::string(peeked) == "mailto"), what);
  FUZZ_REQUIRE(mail->starts_with("mailto:"), what);
  FUZZ_REQUIRE(mail->find('#') == std::string::npos, what + ": a fragment");

  std::string text = mail->substr(std::string_view("mailto:").size());
  for (auto amp = text.find("&amp;"); amp != std::string::npos; amp = text.find("&amp;", amp))
    text.replace(amp, 5, "&");
  const auto question = text.find('?');
  FUZZ_REQUIRE(isInertMailText(text.substr(0, question)), what + ": the address");
  if (question == std::string::npos) return;
  std::string_view fields(text);
  fields.remove_prefix(question + 1);
  while (true) {
    const auto end = std::min(fields.find_first_of("&;"), fields.size());
    const std::string field(fields.substr(0, end));
    const auto equals = std::min(field.find('='), field.size());
    const std::string name = field.substr(0, equals);
    for (const auto& decoded : {unescaped(name), unescaped(unescaped(name))}) {
      Text folded(g_ascii_strdown(decoded.c_str(), -1));
      const std::string read = g_strstrip(folded.get());
      FUZZ_REQUIRE(read == "to" || read == "cc" || read == "bcc" || read == "subject" ||
                       read == "body" || read == "in-reply-to",
                   what + ": the field " + shown(field));
    }
    FUZZ_REQUIRE(equals < field.size() && isInertMailText(field.substr(equals + 1)),
                 what + ": the field " + shown(field));
    if (end == fields.size()) break;
    fields.remove_prefix(end + 1);
  }
}

// Any control byte, read as a C string or not.
bool holdsControl(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The feed request carries the service's cookies, so it must reach the feed
// the page named and no other path. libsoup reads a URL as a C string, up to
// its first NUL, and GLib removes dot segments as it parses: the feed holds
// no control byte, and read up to its first NUL, no path segment of it is a
// dot segment (also percent-encoded), so normalizing changes nothing.
void checkFeedPath(const std::string& url, const std::string& feed, const Settings& settings) {
  const std::string what = shown(url) + " gives the feed " + shown(feed);
  FUZZ_REQUIRE(!holdsControl(feed), what + ": a control byte");
  const std::string cut = feed.substr(0, feed.find('\0'));
  const auto origin = settings.serviceOrigin.size();
  FUZZ_REQUIRE(cut.size() > origin && cut[origin] == '/', what);
  const std::string path = cut.substr(origin, cut.find_first_of("?#", origin) - origin);
  std::string_view rest(path);
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const auto end = std::min(rest.find('/'), rest.size());
    std::string segment = unescaped(std::string(rest.substr(0, end)));
    FUZZ_REQUIRE(segment != "." && segment != "..", what + ": a dot segment");
    rest.remove_prefix(end);
  }
  Uri uri(g_uri_parse(cut.c_str(), kSoupFlags, nullptr));
  if (!uri) return;  // no request GLib would send either
  // GLib escapes what the path may not hold as it is; it names the same path.
  const std::string read = g_uri_get_path(uri.get());
  FUZZ_REQUIRE(unescaped(path) == unescaped(read), what + ": GLib reads the path " + shown(read));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto choice = input.byte();
  const auto key = kKeys[input.byte() % std::size(kKeys)];

  std::optional<Settings> settings;
  const unsigned originChoice = choice & 7;
  if (originChoice < std::size(kOrigins)) {
    settings = Settings::fromOrigin(kOrigins[originChoice]);
  } else {
    settings = Settings::fromOrigin(input.line());
  }
  if (!settings) return 0;

  std::string url;
  const unsigned form = (choice >> 3) % (std::size(kPageStarts) + 1);
  if (form == 0) {
    url = input.rest();
  } else {
    url = settings->serviceOrigin + kPageStarts[form - 1] + input.rest();
  }

  checkParse(url);
  checkEscaping(url);
  checkScheme(url);
  checkLocalResource(url);
  checkMailProgramUrl(url);

  const bool service = isServiceURL(url, *settings);
  if (service) requireServiceForGlib(percentEncodeOutsideAuthority(url), *settings, "service URL");

  const auto feed = feedEndpoint(url, key, *settings);
  if (feed.empty()) return 0;
  FUZZ_REQUIRE(feed.starts_with(settings->serviceOrigin + "/api/"),
               shown(url) + " gives the feed " + shown(feed));
  FUZZ_REQUIRE(service, shown(url) + " is no service URL but has the feed " + shown(feed));
  checkFeedPath(url, feed, *settings);
  // The feed request carries the service's cookies: wherever GLib can read
  // it at all, it goes to the service.
  if (Uri(g_uri_parse(feed.c_str(), kSoupFlags, nullptr)))
    requireServiceForGlib(feed, *settings, "feed URL");
  return 0;
}
