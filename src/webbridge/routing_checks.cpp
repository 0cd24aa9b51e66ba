/*
 * Checks the two URL rules, which URLs belong to the service and which feed a page has, against a
 * fixed table of cases. runRoutingChecks walks the table, and checkRoutingCase builds settings
 * from each case's own origin, calls the rule the case names and compares the answer with the
 * expected one as text. The rules come in through RoutingRules, whose default constructor binds
 * the real functions, so a caller can run the same table against others. The table is built on
 * first use and shared from then on.
 */
#include "webbridge/routing_checks.h"

#include <utility>

#include "webbridge/url_rules.h"

namespace brevalo {
namespace {

constexpr const char* kExampleOrigin = "https://app.brevalo.com.tr";
constexpr const char* kLocalOrigin = "https://localhost:8443";

// The expected answer is kept as "true" or "false" because checkRoutingCase compares text for both
// rules. The service key stays empty, as this rule takes none.
RoutingCase service(std::string name, std::string url, bool expected,
                    std::string origin = kExampleOrigin) {
  return {std::move(name),
          RoutingRule::kIsServiceUrl,
          std::move(origin),
          std::move(url),
          {},
          expected ? "true" : "false"};
}

// expected is the whole endpoint URL, with the origin in front; an empty text means the page has
// no feed.
RoutingCase feed(std::string name, std::string url, std::string key, std::string expected,
                 std::string origin = kExampleOrigin) {
  return {std::move(name), RoutingRule::kFeedEndpoint, std::move(origin), std::move(url),
          std::move(key),  std::move(expected)};
}

// The expected endpoints are put together from plain text here, not with the code under test, so a
// change in an endpoint's path or encoding shows up as a failed case.
std::vector<RoutingCase> buildCases() {
  const std::string a = "https://app.brevalo.com.tr";
  // The page's third path segment follows, percent-decoded: "%C5%9Fube%2042" is expected as the
  // UTF-8 bytes of "şube 42", with a bare space.
  const std::string manager = a + "/api/delivery/notifications/manager/";
  const std::string courier = a + "/api/delivery/notifications/courier/";
  // The first sid value follows, decoded and then encoded again for a query, where "&" and "="
  // stay bare: "a%26b%3Dc%20d" is expected as "a&b=c%20d". An empty value still gives an endpoint,
  // but a sid without "=" gives none, even when a second sid has a value.
  const std::string mobile = a + "/api/mobile/notifications?sid=";
  // The service key passed in follows, not anything read from the page's URL.
  const std::string customer = a + "/api/desktop/customer-notifications?service=";
  // Many cases sit just beside an accepted one. Port 65979 is 65536 + 443, so a parser that kept
  // 16 bits would take it for 443; the user-name case has the service's host before the "@" while
  // the real host is example.net.
  return {
      // Which URLs belong to the service.
      service("origin with a slash", a + "/", true),
      service("origin without a path", a, true),
      service("port 443 written out", "https://app.brevalo.com.tr:443/musteri-destek", true),
      service("port 444", "https://app.brevalo.com.tr:444/", false),
      service("port that wraps to 443 in 16 bits", "https://app.brevalo.com.tr:65979/", false),
      service("http scheme", "http://app.brevalo.com.tr/", false),
      service("upper-case scheme", "HTTPS://app.brevalo.com.tr/", false),
      service("extra label before the host", "https://www.app.brevalo.com.tr/", false),
      service("host as a prefix of another host", "https://app.brevalo.com.tr.example.net/", false),
      service("host in the user name", "https://app.brevalo.com.tr@example.net/", false),
      service("upper-case host", "https://APP.brevalo.com.tr/", false),
      service("no host", "https:/musteri-destek", false),
      service("unparseable text", "not a url", false),
      service("space in the path", "https://app.brevalo.com.tr/a b", false),
      service("local origin, its port", "https://localhost:8443/yonetim/", true, kLocalOrigin),
      service("local origin, no port", "https://localhost/yonetim/", false, kLocalOrigin),
      service("local origin, port 443", "https://localhost:443/yonetim/", false, kLocalOrigin),

      // Delivery pages.
      feed("manager page", a + "/paket/isletme/42/siparisler", "esya", manager + "42"),
      feed("courier page", a + "/paket/kurye/7", "all", courier + "7"),
      feed("courier page with a trailing slash", a + "/paket/kurye/7/", "all", courier + "7"),
      feed("empty segments skipped", a + "/paket//isletme//42", "paket", manager + "42"),
      feed("encoded third segment is decoded", a + "/paket/isletme/%C5%9Fube%2042/x", "paket",
           manager + "\xC5\x9F" + "ube 42"),
      feed("delivery page with two segments", a + "/paket/isletme", "paket", ""),
      feed("delivery page of another role", a + "/paket/musteri/42", "paket", ""),
      feed("delivery path in other letter case", a + "/Paket/kurye/7", "paket", ""),

      // Staff pages with a session id.
      feed("waiter page with sid", a + "/garson/masalar?sid=abc123", "adisyon", mobile + "abc123"),
      feed("sid after another item", a + "/yonetim/rapor?x=1&sid=9", "adisyon", mobile + "9"),
      feed("two sid items", a + "/yonetim/panel?sid=first&sid=second", "adisyon", mobile + "first"),
      feed("sid without a value", a + "/yonetim/panel?sid&sid=second", "adisyon", ""),
      feed("sid with the empty value", a + "/garson/x?sid=", "adisyon", mobile),
      feed("sid with ampersand, equals and space", a + "/mutfak/ekran?sid=a%26b%3Dc%20d", "adisyon",
           mobile + "a&b=c%20d"),
      feed("sid with a plus", a + "/mutfak/ekran?sid=a+b", "adisyon", mobile + "a+b"),
      feed("sid with a non-ASCII letter", a + "/mutfak/ekran?sid=%C5%9F", "adisyon",
           mobile + "%C5%9F"),
      feed("kitchen page without a query", a + "/mutfak/ekran", "adisyon", ""),
      feed("management root", a + "/yonetim/?sid=1", "adisyon", ""),

      // Customer pages.
      feed("customer account page", a + "/musteri-hesabim/siparisler", "paket", customer + "paket"),
      feed("customer support page", a + "/musteri-destek", "all", customer + "all"),
      feed("customer account page, key all", a + "/musteri-hesabim", "all", customer + "all"),
      feed("customer prefix is plain text", a + "/musteri-hesabimlar", "esya", customer + "esya"),
      feed("other page", a + "/musteri-giris?service=esya", "esya", ""),

      // Only service pages have a feed.
      feed("no feed on http", "http://app.brevalo.com.tr/paket/kurye/7", "paket", ""),
      feed("no feed on port 8443", "https://app.brevalo.com.tr:8443/paket/kurye/7", "paket", ""),
      feed("no feed on another host", "https://example.net/musteri-destek", "esya", ""),
      feed("no feed for unparseable text", "::/paket/kurye/7", "paket", ""),
      feed("local origin keeps its port", "https://localhost:8443/paket/kurye/7", "paket",
           "https://localhost:8443/api/delivery/notifications/courier/7", kLocalOrigin),
  };
}

// Makes an empty text visible in a message as "". Quotes inside the text are not escaped, so the
// result is for reading and comparing, not for parsing.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

RoutingRules::RoutingRules()
    : isServiceURL([](std::string_view url, const Settings& settings) {
        // The namespace is needed: inside this constructor the bare name would find the member
        // being initialized, not the free function.
        return brevalo::isServiceURL(url, settings);
      }),
      feedEndpoint([](std::string_view url, const std::string& key, const Settings& settings) {
        return brevalo::feedEndpoint(url, key, settings);
      }) {}

// The reference stays valid until the program's static objects are destroyed, and later calls
// return the same table.
const std::vector<RoutingCase>& routingCases() {
  static const std::vector<RoutingCase> cases = buildCases();
  return cases;
}

// Nothing means the case holds; a text describes the failure.
std::optional<std::string> checkRoutingCase(const RoutingCase& routingCase,
                                            const RoutingRules& rules) {
  const std::string prefix = "routing check " + quoted(routingCase.name) + " failed: ";
  const auto settings = Settings::fromOrigin(routingCase.origin);
  // An origin that gives no settings is reported as a failure of the case, so a mistyped origin in
  // the table cannot pass unnoticed.
  if (!settings) return prefix + "origin " + quoted(routingCase.origin) + " is not usable";

  std::string call;
  std::string got;
  if (routingCase.rule == RoutingRule::kIsServiceUrl) {
    call = "isServiceURL(" + quoted(routingCase.url) + ")";
    got = rules.isServiceURL(routingCase.url, *settings) ? "true" : "false";
  } else {
    call = "feedEndpoint(" + quoted(routingCase.url) + ", " + quoted(routingCase.serviceKey) + ")";
    got = quoted(rules.feedEndpoint(routingCase.url, routingCase.serviceKey, *settings));
  }
  // Quoted exactly when got is, or a feed case could not match. An expected empty feed is thus
  // compared as "" on both sides, while true and false stay bare.
  const std::string expected = routingCase.rule == RoutingRule::kIsServiceUrl
                                   ? routingCase.expected
                                   : quoted(routingCase.expected);
  if (got == expected) return std::nullopt;
  return prefix + call + " with origin " + routingCase.origin + ": expected " + expected +
         ", got " + got;
}

// Goes on after a failure, so one run lists every case that fails, a line for each; nothing is
// written when all hold.
bool runRoutingChecks(std::ostream& err, const RoutingRules& rules) {
  bool allHold = true;
  for (const auto& routingCase : routingCases()) {
    if (auto failure = checkRoutingCase(routingCase, rules)) {
      err << *failure << '\n';
      allHold = false;
    }
  }
  return allHold;
}

}  // namespace brevalo
