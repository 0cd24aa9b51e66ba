#pragma once

#include <gio/gio.h>

#include <optional>

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::gtk {

// Follows the desktop's preferred style. The desktop settings portal's
// "color-scheme" (org.freedesktop.appearance) says it where a portal runs:
// "prefer dark" turns on GTK's dark variant, "prefer light" turns it off,
// and "no preference" (or no portal) leaves GTK's own dark setting as the
// user's settings.ini has it. The web views follow GTK's setting, so the
// local pages and the service's pages see it as `prefers-color-scheme`.
// A change on the portal while the program runs is followed at once.
class DesktopColorScheme {
 public:
  explicit DesktopColorScheme(GDBusConnection* bus);
  DesktopColorScheme(const DesktopColorScheme&) = delete;
  DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;
  ~DesktopColorScheme();

 private:
  void apply(guint32 scheme);
  static void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, gpointer self);

  GRef<GDBusConnection> bus_;
  GRef<GCancellable> cancel_;
  guint subscription_ = 0;
  bool gtkDefault_ = false;  // GTK's own setting before the portal spoke
};

}  // namespace brevalo::gtk
