// The content area (local page, service page or status panel) and the
// actions that move between them.

#include <filesystem>

#include "shell/app_delegate.h"
#include "shell/interface_model.h"
#include "webbridge/url_rules.h"

namespace brevalo {

void AppDelegate::showStatusPanel(const std::string& message, bool retry) {
  if (!window) return;
  home->setVisible(false);
  web->setVisible(false);
  window->setLoadProgress(std::nullopt);    // a load going on behind the panel
  window->showStatusPanel(message, retry);  // replaces any panel shown before
  statusPanel = true;
  closedPagePanel_.reset();
}

void AppDelegate::loadServicePage(const std::string& url) {
  if (!window || !isServiceURL(url, settings_)) return;
  removeStatusPanel();
  home->setVisible(false);
  web->setVisible(true);
  resume->setVisible(false);
  web->setZoom(serviceZoom(service));
  web->loadUrl(url);
}

void AppDelegate::showHome() {
  if (saved.contains(service)) return openWorkspace();
  showLocalHome();
}

void AppDelegate::showLocalHome() {
  if (!window) return;
  removeStatusPanel();
  auto url = home->currentUrl();
  if (!url || std::filesystem::path(*url).filename() != "home.html")
    loadLocalPage("home.html");
  else if (homeNeedsReload_)
    home->reload();
  homeNeedsReload_ = false;
  home->setVisible(true);
  web->setVisible(false);
  window->setLoadProgress(std::nullopt);  // a load going on behind the home page
  resume->setVisible(workspace.has_value());
  notices->setVisible(!ids.empty());
  publishPendingCount();
}

void AppDelegate::openWorkspace() {
  // A panel about a closed page says nothing about the session.
  if (statusPanel && !closedPagePanel_) {
    showStatusPanel(kVerifyingMessage, false);
    resumeSession(service);
  } else if (workspace) {
    loadServicePage(*workspace);
  }
}

void AppDelegate::retrySession() {
  showStatusPanel(kVerifyingMessage, false);
  resumeSession(service);
}

// Forgets the page the user was working in: answers still in flight for it
// are dropped, polling stops, and the workspace controls go away.
void AppDelegate::leavePageContext() {
  ++generation;
  endpoint.clear();
  endpointService.clear();
  workspace.reset();
  ids.clear();
  if (notices) notices->setVisible(false);
  if (resume) resume->setVisible(false);
  publishPendingCount();
}

void AppDelegate::removeStatusPanel() {
  if (!statusPanel) return;
  window->removeStatusPanel();
  statusPanel = false;
  closedPagePanel_.reset();
}

void AppDelegate::loadLocalPage(const std::string& name) {
  auto path = platform_.desktop.resourcePath(name);
  if (path) home->loadFile(*path, platform_.desktop.resourceDirectory());
}

}  // namespace brevalo
