#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/action_sink.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/window.h"

namespace brevalo::gtk {

// The status item as a StatusNotifierItem (the tray of most desktops). It
// exists on the bus only while a StatusNotifier watcher does: without one,
// the indicator library falls back to an X11 tray icon, which on Wayland
// logs criticals on every change and shows nothing. The texts and the menu
// are kept meanwhile and given to the item each time a watcher appears. A
// text set again unchanged is not passed on: each change is a signal to
// every tray on the bus.
class IndicatorStatusItem : public StatusItem {
 public:
  // `iconDir` holds the icon named `iconName`. The watcher is looked for on
  // `bus` (the session bus of the application).
  IndicatorStatusItem(GDBusConnection* bus, const std::string& id, const std::string& iconDir,
                      const std::vector<MenuEntry>& menu, ActionSink& actions);
  IndicatorStatusItem(const IndicatorStatusItem&) = delete;
  IndicatorStatusItem& operator=(const IndicatorStatusItem&) = delete;
  ~IndicatorStatusItem() override;

  void setTitle(const std::string& title) override;
  void setTooltip(const std::string& tooltip) override;
  void setAccessibleLabel(const std::string& label) override;
  // The entries with `entry.action` take its title, enabled state and mark.
  void update(const MenuEntry& entry);

  // Whether the item is on the bus now (a watcher is there).
  bool shown() const { return static_cast<bool>(indicator_); }

  static constexpr const char* kIconName = "brevalo-status";
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

 private:
  void show();
  void hide();
  void apply();
  GtkWidget* buildMenu(const std::vector<MenuEntry>& entries);

  std::string id_;
  std::string iconDir_;
  std::vector<MenuEntry> entries_;  // the menu as it is now, updates included
  ActionSink& actions_;
  guint watch_ = 0;
  std::vector<GtkWidget*> items_;  // the entries with an action, owned by the menu
  bool updating_ = false;
  GRef<GtkWidget> menu_;
  GRef<AppIndicator> indicator_;
  // The texts as the program set them last.
  std::optional<std::string> title_, tooltip_, label_;
  // The texts the item on the bus was given last.
  std::optional<std::string> shownTitle_, shownTooltip_, shownLabel_;
};

}  // namespace brevalo::gtk
