/*
 * Maps a request's method and path to the handler that answers it. Two constant tables, one for
 * the service and one for the test controls, share the same dispatch; the caller picks the table.
 * The path is split once, then compared with the patterns from top to bottom until an entry fits
 * in both path and method. Segments caught by "*" reach the handler by position in
 * Request::params. When nothing fits, the answer depends on whether a pattern knew the path under
 * another method.
 */
#include "routes.h"

#include <string_view>
#include <vector>

#include "api.h"
#include "control.h"
#include "pages.h"

namespace demo {
namespace {

// The first entry that fits wins, so a specific pattern has to stand above a wildcard that also
// covers it. Segments are compared as whole strings, so the "|" in "sss|kargo" is a plain
// character, not a choice. A handler that reads params.at(0) needs a "*" in its pattern.
constexpr Route kServiceRoutes[] = {
    // Customer pages.
    {"GET", "/", pages::front},
    {"GET", "/musteri-giris", pages::customerSignInForm},
    {"POST", "/musteri-giris", pages::customerSignIn},
    {"GET", "/musteri-hesabim", pages::customerAccount},
    {"GET", "/musteri-hesabim/siparisler", pages::customerOrders},
    {"GET", "/musteri-destek", pages::customerSupport},
    {"GET", "/musteri-destek/araclar", pages::customerTools},
    {"GET", "/musteri-destek/cerceveler", pages::customerFrames},
    {"GET", "/musteri-destek/baglantilar", pages::customerLinks},
    {"GET", "/musteri-destek/yavas", pages::customerSlow},
    {"GET", "/musteri-destek/sss|kargo", pages::customerShippingQuestions},
    {"GET", "/cerceve", pages::frameContent},
    {"GET", "/musteri-cikis", pages::customerSignOut},
    {"GET", "/indir/*", pages::downloadFile},
    {"GET", "/odeme-test", pages::paymentTest},
    {"GET", "/rapor", pages::report},
    {"GET", "/musteri-kayit", pages::registration},
    {"GET", "/abonelik/**", pages::subscription},
    // Staff pages.
    {"GET", "/giris", pages::staffSignInForm},
    {"POST", "/giris", pages::staffSignIn},
    {"GET", "/cikis", pages::staffSignOut},
    {"GET", "/oturum/*", pages::signInCode},
    {"GET", "/paket/isletme/*/siparisler", pages::deliveryOrders},
    {"GET", "/paket/kurye/*", pages::courierDeliveries},
    {"GET", "/yonetim/panel", pages::managerPanel},
    {"GET", "/garson/masalar", pages::waiterTables},
    {"GET", "/mutfak/ekran", pages::kitchenScreen},
    // API.
    {"POST", "/api/auth/login", api::login},
    {"GET", "/api/auth/users", api::users},
    {"POST", "/api/ios/session/exchange", api::exchange},
    {"POST", "/api/ios/session/resume", api::resume},
    {"POST", "/api/ios/session/logout", api::logout},
    {"GET", "/api/delivery/notifications/manager/*", api::managerFeed},
    {"GET", "/api/delivery/notifications/courier/*", api::courierFeed},
    {"GET", "/api/mobile/notifications", api::mobileFeed},
    {"GET", "/api/desktop/customer-notifications", api::customerFeed},
    {"POST", "/api/desktop/customer-notifications/read", api::markRead},
    {"POST", "/api/ios/push/devices", api::registerDevice},
    {"POST", "/api/ios/push/devices/remove", api::removeDevice},
};

// DemoServer::handle chooses this table by the "/_demo/" prefix, so an entry without that prefix
// would not be reached.
constexpr Route kControlRoutes[] = {
    {"GET", "/_demo/requests", control::requests},
    {"POST", "/_demo/requests/clear", control::clearRequests},
    {"POST", "/_demo/override", control::setOverride},
    {"POST", "/_demo/override/clear", control::clearOverrides},
    {"POST", "/_demo/accounts", control::setAccount},
    {"GET", "/_demo/tokens", control::tokens},
    {"POST", "/_demo/sessions/clear", control::clearSessions},
    {"POST", "/_demo/reset", control::reset},
    {"POST", "/_demo/feed", control::setFeed},
    {"POST", "/_demo/feed/add", control::addToFeed},
    {"GET", "/_demo/feeds", control::feeds},
    {"GET", "/_demo/devices", control::devices},
    {"POST", "/_demo/fault", control::setFault},
    {"POST", "/_demo/fault/clear", control::clearFaults},
    {"GET", "/_demo/fault", control::faults},
    {"GET", "/_demo/logouts", control::logouts},
};

// Matches the segments of a path against a pattern; fills the "*" captures.
bool matches(std::string_view pattern, const std::vector<std::string>& segments,
             std::vector<std::string>& captures) {
  const auto want = pathSegments(pattern);
  // The caller reuses one vector for all patterns; captures left by a pattern that failed halfway
  // would shift the positions the handler reads.
  captures.clear();
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "**" && i + 1 == want.size()) return true;
    if (i >= segments.size()) return false;
    if (want[i] == "*") {
      captures.push_back(segments[i]);
    } else if (want[i] != segments[i]) {
      return false;
    }
  }
  return want.size() == segments.size();
}

}  // namespace

// The spans view constant arrays with static lifetime, so they stay valid for the whole run.
std::span<const Route> serviceRoutes() { return kServiceRoutes; }
std::span<const Route> controlRoutes() { return kControlRoutes; }

Response dispatch(std::span<const Route> routes, Context& context, Request request) {
  const auto segments = pathSegments(request.path);
  bool pathKnown = false;
  std::vector<std::string> captures;
  for (const auto& route : routes) {
    if (!matches(route.pattern, segments, captures)) continue;
    pathKnown = true;
    // A wrong method does not end the search, because the same path can have another entry further
    // down, as GET and POST "/giris" do.
    if (request.method != route.method) continue;
    request.params = std::move(captures);
    return route.handler(context, request);
  }
  if (pathKnown) return detailResponse(405, "Bu yöntem desteklenmiyor.");
  // Operations get the short detail answer; other unknown paths get the HTML page.
  if (request.path.starts_with("/api/") || request.path.starts_with("/_demo/")) {
    return detailResponse(404, "Bulunamadı.");
  }
  return pages::notFound(context, request);
}

}  // namespace demo
