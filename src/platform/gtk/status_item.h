#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/action_sink.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/window.h"

namespace brevalo::gtk {

// The status item as a StatusNotifierItem (the tray of most desktops). With
// no tray on the session it does nothing visible and keeps working. A text
// set again unchanged is not passed on: each change is a signal to every
// tray on the bus.
class IndicatorStatusItem : public StatusItem {
 public:
  // `iconDir` holds the icon named `iconName`.
  IndicatorStatusItem(const std::string& id, const std::string& iconDir,
                      const std::vector<MenuEntry>& menu, ActionSink& actions);
  IndicatorStatusItem(const IndicatorStatusItem&) = delete;
  IndicatorStatusItem& operator=(const IndicatorStatusItem&) = delete;
  ~IndicatorStatusItem() override;

  void setTitle(const std::string& title) override;
  void setTooltip(const std::string& tooltip) override;
  void setAccessibleLabel(const std::string& label) override;
  // The entries with `entry.action` take its title, enabled state and mark.
  void update(const MenuEntry& entry);

  static constexpr const char* kIconName = "brevalo-status";

 private:
  GtkWidget* buildMenu(const std::vector<MenuEntry>& entries);

  ActionSink& actions_;
  std::vector<GtkWidget*> items_;  // the entries with an action, owned by the menu
  bool updating_ = false;
  GRef<GtkWidget> menu_;
  GRef<AppIndicator> indicator_;
  // The texts last passed on, once they were.
  std::optional<std::string> title_, tooltip_, label_;
};

}  // namespace brevalo::gtk
