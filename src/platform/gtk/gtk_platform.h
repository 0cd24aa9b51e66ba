#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/gtk/glib_main_loop.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_ui.h"
#include "platform/gtk/placeholders.h"
#include "platform/platform.h"
#include "platform/posix/json_preferences.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/system_log.h"

namespace brevalo {
class AppDelegate;
}

namespace brevalo::gtk {

// Every platform service of the desktop program, built on one GtkApplication.
class GtkPlatform {
 public:
  GtkPlatform(GtkApplication* app, const std::function<const char*(const char*)>& getenv);
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  Platform& platform() { return platform_; }
  GtkUi& ui() { return ui_; }

  // Sends the desktop's events (actions, becoming active) to `delegate`
  // until `detach`.
  void attach(AppDelegate& delegate);
  void detach();

 private:
  GlibMainLoop loop_;
  SystemClock clock_;
  PosixSystemLog log_;
  JsonPreferences preferences_;
  UnavailableSecretStore secrets_;
  UnconnectedHttpClient http_;
  GtkDesktop desktop_;
  GtkUi ui_;
  UnavailableNotificationCenter notifications_;
  UnavailablePushRegistrar push_;
  Platform platform_;
};

}  // namespace brevalo::gtk
