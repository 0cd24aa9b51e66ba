// What each web view may show: the navigation policy and new-window requests.

#include <algorithm>

#include "shell/app_delegate.h"
#include "webbridge/url_rules.h"

namespace brevalo {

namespace {

// The host must equal a configured one exactly, so a subdomain of a payment host does not count.
bool isPaymentUrl(const UrlParts& url, const Settings& settings) {
  return url.scheme == "https" && url.host &&
         std::ranges::find(settings.paymentHosts, *url.host) != settings.paymentHosts.end() &&
         (!url.port || *url.port == 443);
}

std::optional<std::string> firstQueryValue(const UrlParts& url, const std::string& name) {
  for (const auto& [key, value] : url.queryItems)
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace

// Each path answers decide exactly once, and before any further step such as a page load or a
// logout question. The checks for single service paths must stay ahead of the general allowance
// below, which would let every service page through.
void AppDelegate::decidePolicyForNavigationAction(
    WebViewId view, const NavigationAction& action,
    const std::function<void(PolicyDecision)>& decide) {
  if (!action.url) return decide(PolicyDecision::cancel);
  const auto& text = *action.url;
  const auto url = parseUrl(text);
  if (view == WebViewId::home)
    return decide(url && isLocalResourceURL(*url, platform_.desktop.resourceDirectory())
                      ? PolicyDecision::allow
                      : PolicyDecision::cancel);

  const bool onService = url && isServiceURL(*url, settings_);
  const std::string path = url ? url->path : "";

  if (onService && (path == "/musteri-cikis" || path == "/cikis")) {
    decide(PolicyDecision::cancel);
    return confirmLogout();
  }
  if (onService && path == "/musteri-hesabim" &&
      (service == "esya" || service == "evcil" || service == "ceppos")) {
    // A missing item differs from service too. With service "evcil",
    // "/musteri-hesabim?service=esya" is cancelled and loaded again with "evcil"; that load passes
    // this check, so it does not repeat.
    if (firstQueryValue(*url, "service") != service) {
      decide(PolicyDecision::cancel);
      return loadServicePage(settings_.serviceOrigin + "/musteri-hesabim?service=" + service);
    }
  }
  if (onService && (path == "/musteri-kayit" || path.starts_with("/abonelik/")))
    return decide(PolicyDecision::cancel);
  if (onService && path == "/") {
    recordDiagnostic("website_home_blocked", {});
    return decide(PolicyDecision::cancel);
  }
  // With a saved entry for the current service, its sign-in page is replaced by resuming; without
  // one the page loads normally.
  if (onService && saved.contains(service) && (path == "/giris" || path == "/musteri-giris")) {
    decide(PolicyDecision::cancel);
    return resumeFromSignInPage();
  }

  // The "/" after the origin matters: without it a blob of a longer host or port that merely
  // begins with the same text would match.
  const bool allowed = onService || (url && isPaymentUrl(*url, settings_)) ||
                       text.starts_with("blob:" + settings_.serviceOrigin + "/") ||
                       text == "about:blank";
  if (allowed)
    return decide(action.proposesDownload ? PolicyDecision::download : PolicyDecision::allow);

  // A link the user clicked elsewhere goes to the desktop; a page's script
  // clicking links by itself launches nothing. The scheme is read from the
  // text itself, so the link goes even when the rest cannot be parsed.
  decide(PolicyDecision::cancel);
  // Both flags are needed, and the request has already been cancelled, so returning here leaves
  // the page where it is.
  if (!action.linkActivated || !action.userGesture) return;
  const auto scheme = schemeOf(text);
  if (scheme == "https" || scheme == "tel") platform_.desktop.openExternal(text);
  if (scheme == "mailto") {
    if (auto mail = mailtoForMailProgram(text)) platform_.desktop.openExternal(*mail);
  }
}

// Narrower than the navigation policy: there is no exception for blob: texts or about:blank, and a
// missing or unparseable URL is refused.
bool AppDelegate::acceptsNewWindowRequest(const std::optional<std::string>& url) const {
  if (!url) return false;
  auto parts = parseUrl(*url);
  return parts && (isServiceURL(*parts, settings_) || isPaymentUrl(*parts, settings_));
}

}  // namespace brevalo
