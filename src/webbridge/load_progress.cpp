// The progress bar under the toolbar while the main web view loads a page.

#include "webbridge/load_progress.h"

#include <algorithm>
#include <cctype>

#include "shell/app_delegate.h"

namespace brevalo {

bool showsLoadProgress(const std::optional<std::string>& url) {
  if (!url) return false;
  const auto colon = url->find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url->substr(0, colon);
  std::ranges::transform(scheme, scheme.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "https" || scheme == "http";
}

// Only `web` has a bar: the local pages of `home` never show one, and a
// load of `home` leaves the bar of a load of `web` alone.
void AppDelegate::webViewLoadProgress(WebViewId view, const std::optional<std::string>& url,
                                      std::optional<double> fraction) {
  if (!window || view != WebViewId::web) return;
  if (!fraction || !web->isVisible() || !showsLoadProgress(url))
    return window->setLoadProgress(std::nullopt);
  window->setLoadProgress(std::clamp(*fraction, 0.0, 1.0));
}

}  // namespace brevalo
