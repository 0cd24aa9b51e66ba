#pragma once

// A web context's events answered as the app answers them before its
// controller exists: every navigation allowed, no new windows, every dialog
// and panel cancelled. Tests override what they watch.

#include <glib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_events.h"
#include "webbridge/downloads.h"

namespace brevalo::gtk {

class DefaultWebEvents : public WebEvents {
 public:
  void decideNavigation(WebViewId, const NavigationAction&,
                        const std::function<void(PolicyDecision)>& decide) override {
    decide(PolicyDecision::allow);
  }
  bool acceptsNewWindow(const std::optional<std::string>&) override { return false; }
  PolicyDecision decideResponse(bool canShowMimeType,
                                const std::optional<std::string>& contentDisposition) override {
    return decideResponsePolicy(canShowMimeType, contentDisposition);
  }
  void pageFinished(WebViewId, const std::optional<std::string>&) override {}
  void loadProgress(WebViewId, const std::optional<std::string>&, std::optional<double>) override {}
  void webProcessTerminated(WebViewId) override {}
  void scriptMessage(const std::string&, const ScriptBody&, const ScriptFrame&) override {}
  void downloadDestination(const std::string&,
                           std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void downloadEnded(const std::string&, DownloadOutcome) override {}
  void openPanel(bool, std::function<void(std::vector<std::string>)> done) override { done({}); }
  void scriptAlert(const std::string&, std::function<void()> done) override { done(); }
  void scriptConfirm(const std::string&, std::function<void(bool)> done) override { done(false); }
};

// A new private directory from a g_dir_make_tmp pattern; empty on failure.
inline std::filesystem::path makeTempDir(const char* pattern) {
  GUnique<char> dir(g_dir_make_tmp(pattern, nullptr));
  return dir ? std::filesystem::path(dir.get()) : std::filesystem::path();
}

}  // namespace brevalo::gtk
