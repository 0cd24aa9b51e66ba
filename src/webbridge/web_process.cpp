// A web view's engine process has gone away (crashed, killed, out of
// memory, refused by the sandbox) and left the view blank: reload it once by
// itself, and if it goes again within a minute, let the user decide.

#include <chrono>

#include "shell/app_delegate.h"

namespace brevalo {
namespace {

constexpr auto kReloadWindow = std::chrono::seconds(60);
constexpr const char* kPageClosedMessage = "Sayfa beklenmedik biçimde kapandı.";

}  // namespace

void AppDelegate::webProcessDidTerminate(WebViewId view) {
  if (!window) return;
  const auto now = platform_.clock.now();
  auto& lost = view == WebViewId::web ? webProcessLost_ : homeProcessLost_;
  // A clock set back counts as a long time, not as "again".
  const bool again = lost && now >= *lost && now - *lost <= kReloadWindow;
  lost = now;

  WebView* dead = view == WebViewId::web ? web : home;
  if (!dead->isVisible()) {
    // Behind the other view or a status panel, which stays as it is. `web`
    // shows again only through a new load; `home` may show its page as it
    // is, so it reloads then.
    if (view == WebViewId::home) homeNeedsReload_ = true;
    return;
  }
  if (!again) return dead->reload();
  showStatusPanel(kPageClosedMessage, true);
  closedPagePanel_ = view;
}

void AppDelegate::reloadClosedPage() {
  if (!closedPagePanel_) return;
  const WebViewId view = *closedPagePanel_;
  removeStatusPanel();
  WebView* shown = view == WebViewId::web ? web : home;
  WebView* other = view == WebViewId::web ? home : web;
  other->setVisible(false);
  shown->setVisible(true);
  if (view == WebViewId::home) homeNeedsReload_ = false;
  shown->reload();
}

}  // namespace brevalo
