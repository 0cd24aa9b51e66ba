#include "platform/gtk/gtk_ui.h"

#include "platform/gtk/launcher_badge.h"

namespace brevalo::gtk {

GtkUi::GtkUi(GtkApplication* app, const Desktop& desktop, std::string appId, WebEvents& events,
             WebContextOptions context, Preferences* preferences)
    : app_(retainGRef(app)),
      desktop_(desktop),
      appId_(std::move(appId)),
      launcherBadge_(appId_),
      pendingCount_(appId_),
      events_(events),
      contextOptions_(std::move(context)),
      preferences_(preferences) {
  g_signal_connect(app, "window-added",
                   G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer self) {
                     static_cast<GtkUi*>(self)->trackActivation(window);
                   }),
                   this);
  // A focused window that goes away (an alert closing) sends no focus change
  // of its own; the application may have lost the focus with it.
  g_signal_connect(app, "window-removed",
                   G_CALLBACK(+[](GtkApplication*, GtkWindow*, gpointer self) {
                     static_cast<GtkUi*>(self)->scheduleActivationCheck();
                   }),
                   this);
}

GtkUi::~GtkUi() {
  if (activationCheck_) g_source_remove(activationCheck_);
  g_signal_handlers_disconnect_by_data(app_.get(), this);
  status_.reset();
  colorScheme_.reset();
  for (GList* item = gtk_application_get_windows(app_.get()); item; item = item->next) {
    g_signal_handlers_disconnect_by_data(item->data, this);
  }
  geometry_.reset();
  window_.reset();
  if (held_) g_application_release(G_APPLICATION(app_.get()));
}

MainWindow& GtkUi::createMainWindow(const WindowModel& model) {
  contextOptions_.readableDirectory = desktop_.resourceDirectory();
  contextOptions_.messageHandlers = model.web.messageHandlers;
  contextOptions_.messageHandlers.insert(contextOptions_.messageHandlers.end(),
                                         model.home.messageHandlers.begin(),
                                         model.home.messageHandlers.end());
  // The style is known before the first page draws, where a portal answers
  // in time.
  colorScheme_ = std::make_unique<DesktopColorScheme>(
      g_application_get_dbus_connection(G_APPLICATION(app_.get())));
  context_ = std::make_unique<WebContext>(contextOptions_, events_);
  window_ = std::make_unique<GtkMainWindow>(app_.get(), model, *context_, *this, events_);
  geometry_ = std::make_unique<WindowGeometry>(window_->window(), preferences_,
                                               WindowSize{model.width, model.height},
                                               WindowSize{model.minWidth, model.minHeight});
  // Closing the window hides it, and the application stays until it is
  // told to quit.
  if (!held_) g_application_hold(G_APPLICATION(app_.get()));
  held_ = true;
  return *window_;
}

StatusItem& GtkUi::createStatusItem(const std::vector<MenuEntry>& menu) {
  std::string icons = desktop_.resourceDirectory() + "/status";
  status_ = std::make_unique<IndicatorStatusItem>(
      g_application_get_dbus_connection(G_APPLICATION(app_.get())), appId_, icons, menu, *this);
  return *status_;
}

void GtkUi::setLauncherBadge(std::optional<long long> count) {
  launcherBadge_.show(g_application_get_dbus_connection(G_APPLICATION(app_.get())), count);
}

void GtkUi::publishPendingCount(const PendingCount& pending) {
  pendingCount_.publish(g_application_get_dbus_connection(G_APPLICATION(app_.get())), pending);
}

void GtkUi::dispatch(Action action) {
  switch (action) {
    case Action::quit:
      return requestQuit();
    case Action::undo:
    case Action::cut:
    case Action::copy:
    case Action::paste:
    case Action::selectAll:
      return runEditingCommand(action);
    case Action::findInPage:
      if (window_) window_->showFindBar();
      return;
    case Action::showShortcuts:
      if (window_) window_->showShortcuts();
      return;
    default:
      if (onAction) onAction(action);
  }
}

void GtkUi::requestQuit() {
  if (!onQuitRequested) return quit();
  // What is left to do before the end (the last write of the saved
  // sessions) needs no window; the user sees the program go at once.
  for (GList* item = gtk_application_get_windows(app_.get()); item; item = item->next)
    gtk_widget_hide(GTK_WIDGET(item->data));
  onQuitRequested();
}

void GtkUi::quit() {
  if (held_) g_application_release(G_APPLICATION(app_.get()));
  held_ = false;
  g_application_quit(G_APPLICATION(app_.get()));
}

// The application counts as active while one of its windows has the focus.
// Focus moving between two of its windows passes through a moment where
// none has it, so the check waits until the focus has settled.
void GtkUi::trackActivation(GtkWindow* window) {
  g_signal_connect(window, "notify::is-active",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     static_cast<GtkUi*>(data)->scheduleActivationCheck();
                   }),
                   this);
}

void GtkUi::scheduleActivationCheck() {
  if (activationCheck_) return;
  activationCheck_ = g_idle_add(
      [](gpointer ui) -> gboolean {
        auto* owner = static_cast<GtkUi*>(ui);
        owner->activationCheck_ = 0;
        owner->checkActivation();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkUi::launched() {
  active_ = true;
  if (onBecomeActive) onBecomeActive();
}

void GtkUi::checkActivation() {
  bool active = false;
  for (GList* item = gtk_application_get_windows(app_.get()); item; item = item->next) {
    if (gtk_window_is_active(GTK_WINDOW(item->data))) active = true;
  }
  bool becameActive = active && !active_;
  active_ = active;
  if (becameActive && onBecomeActive) onBecomeActive();
}

}  // namespace brevalo::gtk
