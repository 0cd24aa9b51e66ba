/*
 * Builds the desktop services into one Platform and, between attach and detach, passes the
 * interface's actions and activations to the delegate.
 */
#include "platform/gtk/gtk_platform.h"

#include "shell/app_delegate.h"

namespace brevalo::gtk {

// Members are built in header order, so the log, loop and desktop precede their users.
GtkPlatform::GtkPlatform(GtkApplication* app, const std::function<const char*(const char*)>& getenv)
    : preferences_(JsonPreferences::defaultDirectory(getenv), &std::chrono::system_clock::now,
                   &log_),
      http_(loop_),
      desktop_(getenv),
      ui_(app, desktop_, g_application_get_application_id(G_APPLICATION(app))),
      notifications_(loop_),
      platform_{loop_, clock_, log_,     preferences_,   secrets_,
                http_, ui_,    desktop_, notifications_, push_} {}

void GtkPlatform::attach(AppDelegate& delegate) {
  // Captured by reference: the delegate must live until detach.
  ui_.onAction = [&delegate](Action action) { delegate.perform(action); };
  ui_.onBecomeActive = [&delegate] { delegate.applicationDidBecomeActive(); };
}

// GtkUi skips empty handlers, so later events are dropped.
void GtkPlatform::detach() {
  ui_.onAction = nullptr;
  ui_.onBecomeActive = nullptr;
}

}  // namespace brevalo::gtk
