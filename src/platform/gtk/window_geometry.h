#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "common/window_size.h"
#include "platform/preferences.h"

namespace brevalo::gtk {

// Sizes the main window before it is first shown, and keeps the size and
// maximized state the user gives it in the preferences for the next launch.
class WindowGeometry {
 public:
  // `wanted` is the window's size when no earlier one is stored; with no
  // `preferences` nothing is read or kept.
  WindowGeometry(GtkWindow* window, Preferences* preferences, WindowSize wanted,
                 WindowSize minimum);
  WindowGeometry(const WindowGeometry&) = delete;
  WindowGeometry& operator=(const WindowGeometry&) = delete;
  ~WindowGeometry();

  // What the desktop adds around the window's content at most (a title bar;
  // borders are mostly shadows outside the work area). Its real size is known
  // only once the window is on screen, too late for its first size.
  static constexpr WindowSize kFrame{0, 48};

 private:
  void sizeChanged();
  void stateChanged(GdkWindowState state);
  void keep();

  GtkWindow* window_;
  Preferences* preferences_;
  WindowPlacement placement_;
  // The size the window opened at, while the user has given it none: the
  // size fitted to this screen is not kept as theirs.
  std::optional<WindowSize> unchangedSince_;
  GdkWindowState state_ = GdkWindowState(0);
};

// The work area of the monitor the window opens on; empty when not known.
WindowSize workAreaFor(GtkWindow* window);

}  // namespace brevalo::gtk
