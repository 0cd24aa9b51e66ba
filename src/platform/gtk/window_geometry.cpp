#include "platform/gtk/window_geometry.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace brevalo::gtk {

namespace {

constexpr GdkWindowState kNotResizable = GdkWindowState(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED |
    GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_BOTTOM_TILED | GDK_WINDOW_STATE_LEFT_TILED |
    GDK_WINDOW_STATE_RIGHT_TILED);

}  // namespace

// A new window opens centred on the monitor under the pointer (X11), or on
// the one the compositor chooses (Wayland tells no position): then the
// primary or the first monitor stands for it.
WindowSize workAreaFor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
#ifdef GDK_WINDOWING_X11
  if (pointer && GDK_IS_X11_DISPLAY(display)) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
#else
  (void)pointer;
#endif
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

WindowGeometry::WindowGeometry(GtkWindow* window, Preferences* preferences, WindowSize wanted,
                               WindowSize minimum)
    : window_(window), preferences_(preferences) {
  auto stored =
      preferences_ ? windowPlacementFrom(preferences_->get(kMainWindowKey)) : std::nullopt;
  placement_ = stored.value_or(WindowPlacement{wanted, false});
  WindowSize size = fitWindowSize(placement_.size, minimum, workAreaFor(window), kFrame);
  gtk_window_set_default_size(window, size.width, size.height);
  if (!stored) unchangedSince_ = size;
  if (placement_.maximized) gtk_window_maximize(window);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<WindowGeometry*>(self)->sizeChanged();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                     static_cast<WindowGeometry*>(self)->stateChanged(event->new_window_state);
                     return FALSE;
                   }),
                   this);
}

WindowGeometry::~WindowGeometry() { g_signal_handlers_disconnect_by_data(window_, this); }

// The size of a maximized or tiled window is the desktop's, not the user's:
// the size to come back to is the one before.
void WindowGeometry::sizeChanged() {
  if (state_ & kNotResizable) return;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  if (width <= 0 || height <= 0) return;
  if (unchangedSince_ == WindowSize{width, height}) return;
  unchangedSince_.reset();
  placement_.size = {width, height};
  keep();
}

void WindowGeometry::stateChanged(GdkWindowState state) {
  state_ = state;
  if (((state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0) == placement_.maximized) return;
  placement_.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  keep();
}

// Written with the next other change or when the program ends: a resize
// sends many sizes in a row, and losing the last one in a crash costs little.
void WindowGeometry::keep() {
  if (preferences_) preferences_->setDeferred(kMainWindowKey, windowPlacementJson(placement_));
}

}  // namespace brevalo::gtk
