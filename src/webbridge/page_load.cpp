// A service page has finished loading in the main web view: catch up with
// what the user did in the pages.

#include "shell/app_delegate.h"
#include "webbridge/url_rules.h"

namespace brevalo {

void AppDelegate::webViewDidFinishNavigation(WebViewId view,
                                             const std::optional<std::string>& currentUrl) {
  if (view != WebViewId::web || !currentUrl) return;
  auto url = parseUrl(*currentUrl);
  if (!url || !isServiceURL(*url, settings_)) return;

  const auto feed = feedEndpoint(*currentUrl, service, settings_);
  recordDiagnostic("page_finished", {{"service", service}, {"authenticated_page", !feed.empty()}});
  if (feed.empty()) {
    if (url->path == "/giris" || url->path == "/musteri-giris") {
      if (saved.contains(service)) return resumeFromSignInPage();
      exchangeHeld_.erase(service);  // the user is signing in again
    }
    return;
  }
  if (feed != endpoint) ++generation;
  feedBaseline_.reset();  // the page's first answer is what it showed the user
  endpoint = feed;
  endpointService = service;
  workspace = *currentUrl;

  if (saved.contains(service)) {
    platform_.notifications.requestAuthorization(
        guarded([this](bool granted, const std::string& error) {
          handleNotificationAuthorization(granted, error);
        }));
    bindPushDevice();
    pollNotifications();
  } else {
    persistSession(*currentUrl);
  }
}

}  // namespace brevalo
