#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/gtk/action_sink.h"
#include "platform/gtk/color_scheme.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_main_window.h"
#include "platform/gtk/launcher_badge.h"
#include "platform/gtk/pending_count_export.h"
#include "platform/gtk/status_item.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/web_events.h"
#include "platform/gtk/window_geometry.h"
#include "platform/window.h"

namespace brevalo::gtk {

// The desktop interface of the program on one GtkApplication: the menu bar,
// the main window, the status item and the launcher badge. The program's
// own actions (quit, editing commands) are handled here; every other action
// goes to `onAction`.
class GtkUi : public Ui, public ActionSink {
 public:
  // `context` holds what the web engine needs to know before it starts.
  // The main window's size is kept in `preferences` (none: not kept).
  GtkUi(GtkApplication* app, const Desktop& desktop, std::string appId, WebEvents& events,
        WebContextOptions context, Preferences* preferences = nullptr);
  GtkUi(const GtkUi&) = delete;
  GtkUi& operator=(const GtkUi&) = delete;
  ~GtkUi() override;

  // Receives the actions of the controller; set once it exists.
  std::function<void(Action)> onAction;
  // Called when the application becomes the active one: one of its windows
  // got the focus while none had it.
  std::function<void()> onBecomeActive;

  void installMainMenu(const std::vector<Menu>& menus) override;
  MainWindow& createMainWindow(const WindowModel& model) override;
  StatusItem& createStatusItem(const std::vector<MenuEntry>& menu) override;
  void updateMenuEntry(const MenuEntry& entry) override;
  void setLauncherBadge(std::optional<long long> count) override;
  void publishPendingCount(const PendingCount& pending) override;

  void dispatch(Action action) override;

  // Asked to quit when set (the quit action, a signal): it calls quit()
  // once the program is ready to end.
  std::function<void()> onQuitRequested;
  // The quit action or a signal: our windows go at once, and the
  // application ends when `onQuitRequested` lets it (at once without one).
  void requestQuit();
  // Ends the application's main loop.
  void quit();

  // A freshly launched application is the active one: this counts as its
  // first activation, so the focus its window gets a moment later is not a
  // second one. (The launch's own resume may already have failed by then,
  // and a second activation would send it again.)
  void launched();

  GtkMainWindow* mainWindow() const { return window_.get(); }
  // Whether one of the application's windows has the focus.
  bool isActive() const { return active_; }

 private:
  void addAction(Action action, char key, bool checkable = false);
  void fillMenu(GMenu* menu, const std::vector<MenuEntry>& entries);
  static GMenuItem* makeMenuItem(const MenuEntry& entry);
  void runEditingCommand(Action action);
  void trackActivation(GtkWindow* window);
  void scheduleActivationCheck();
  void checkActivation();

  GRef<GtkApplication> app_;
  const Desktop& desktop_;
  std::string appId_;
  LauncherBadge launcherBadge_;
  PendingCountExport pendingCount_;
  WebEvents& events_;
  WebContextOptions contextOptions_;
  std::unique_ptr<WebContext> context_;
  std::unique_ptr<GtkMainWindow> window_;
  Preferences* preferences_;
  std::unique_ptr<WindowGeometry> geometry_;
  std::unique_ptr<IndicatorStatusItem> status_;
  std::unique_ptr<DesktopColorScheme> colorScheme_;
  std::vector<Action> actions_;  // the application actions added for the menus
  // Where each entry with an action sits in the menu bar.
  struct PlacedItem {
    Action action;
    GRef<GMenu> section;
    int position;
  };
  std::vector<PlacedItem> menuItems_;
  bool held_ = false;
  bool active_ = false;
  guint activationCheck_ = 0;
};

// The name of the application action that sends `action` ("app.<name>").
const char* actionName(Action action);
std::optional<Action> actionNamed(const char* name);

}  // namespace brevalo::gtk
