/*
 * Owns one instance of each desktop service and offers them together as a Platform. It is also the
 * WebEvents receiver that the window code reports to, so page events and desktop events meet in
 * one object. The owner builds it first, attaches a delegate, and detaches before that delegate is
 * destroyed. The order of the data members is part of the design, because some are built from
 * others.
 */
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/gtk/glib_main_loop.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_ui.h"
#include "platform/gtk/notification_center.h"
#include "platform/gtk/push_registrar.h"
#include "platform/gtk/secret_vault.h"
#include "platform/gtk/soup_http_client.h"
#include "platform/gtk/web_events.h"
#include "platform/platform.h"
#include "platform/posix/json_preferences.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/system_log.h"
#include "shell/settings.h"

namespace brevalo {
// Declared only by name: this header needs no more than a pointer and a reference to it.
class AppDelegate;
}

namespace brevalo::gtk {

// Every platform service of the desktop program, built on one GtkApplication.
class GtkPlatform : public WebEvents {
 public:
  GtkPlatform(GtkApplication* app, const std::function<const char*(const char*)>& getenv,
              const Settings& settings);
  // ui_ and the installed callbacks keep this object's address, so a copy would leave them
  // pointing at the first one. Deleting the copies also rules out moves.
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  Platform& platform() { return platform_; }
  GtkUi& ui() { return ui_; }

  // Sends the desktop's events (actions, becoming active) to `delegate`
  // until `detach`.
  void attach(AppDelegate& delegate);
  void detach();

  // WebEvents, answered by the controller.
  void decideNavigation(WebViewId view, const NavigationAction& action,
                        const std::function<void(PolicyDecision)>& decide) override;
  bool acceptsNewWindow(const std::optional<std::string>& url) override;
  PolicyDecision decideResponse(bool canShowMimeType,
                                const std::optional<std::string>& contentDisposition) override;
  void pageFinished(WebViewId view, const std::optional<std::string>& url) override;
  void loadProgress(WebViewId view, const std::optional<std::string>& url,
                    std::optional<double> fraction) override;
  void webProcessTerminated(WebViewId view) override;
  void scriptMessage(const std::string& name, const ScriptBody& body,
                     const ScriptFrame& frame) override;
  void downloadDestination(const std::string& suggestedName,
                           std::function<void(std::optional<std::string>)> done) override;
  void downloadEnded(const std::string& destination, DownloadOutcome outcome) override;
  void openPanel(bool multiple, std::function<void(std::vector<std::string>)> done) override;
  void scriptAlert(const std::string& message, std::function<void()> done) override;
  void scriptConfirm(const std::string& message, std::function<void(bool)> done) override;

 private:
  // Not owned. Null before attach and after detach, and already null when ui_ is handed *this.
  AppDelegate* delegate_ = nullptr;
  GlibMainLoop loop_;
  SystemClock clock_;
  // Must stay above preferences_, which is given its address.
  PosixSystemLog log_;
  JsonPreferences preferences_;
  SecretVault secrets_;
  SoupHttpClient http_;
  // Must stay above ui_, whose constructor takes it.
  GtkDesktop desktop_;
  GtkUi ui_;
  DesktopNotificationCenter notifications_;
  NoPushServiceRegistrar push_;
  // Must stay last, since it is built from all the services above.
  Platform platform_;
};

}  // namespace brevalo::gtk
