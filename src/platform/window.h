#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui_model.h"

namespace brevalo {

class WebView;
class CookieStore;

class Button {
 public:
  virtual ~Button() = default;
  virtual void setVisible(bool visible) = 0;
  virtual bool isVisible() const = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual std::string title() const = 0;
};

// The main window with its toolbar, its two web views and the status panel.
// It is built once and lives for the whole process; closing it only hides it.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual WebView& web() = 0;
  virtual WebView& home() = 0;
  virtual CookieStore& cookies() = 0;
  virtual Button& resumeButton() = 0;
  virtual Button& noticesButton() = 0;
  // Shows the window, brings it to the front, gives it focus and activates
  // the application even when another one is active. An open alert of the
  // window comes to the front with it.
  virtual void present() = 0;
  // present() for a click in another program that handed over
  // `activationToken`, the desktop's consent to give us the focus (on
  // Wayland an xdg-activation token, on X11 a startup notification id).
  virtual void presentWithActivationToken(const std::string& activationToken) = 0;
  // Replaces any status panel by a new one centred on the window's content.
  virtual void showStatusPanel(const std::string& message, bool retryButton) = 0;
  virtual void removeStatusPanel() = 0;
  // The thin bar under the toolbar showing how far a page load has come
  // (0 to 1); none hides it.
  virtual void setLoadProgress(std::optional<double> fraction) = 0;
  // A modal alert. `buttons` in order (empty: the single default "Tamam");
  // the first is the default button, the last the cancel button that
  // Escape chooses. `done` receives the index of the chosen button, or -1
  // when the alert went away unanswered. It does not block the main loop.
  virtual void alert(const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons, std::function<void(int)> done) = 0;
  // A save dialog proposing `suggestedName`; `done` receives the chosen path,
  // or nothing when cancelled.
  virtual void savePanel(const std::string& suggestedName,
                         std::function<void(std::optional<std::string>)> done) = 0;
  // An open dialog for files only (never directories); empty when cancelled.
  virtual void openPanel(bool multiple, std::function<void(std::vector<std::string>)> done) = 0;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setTooltip(const std::string& tooltip) = 0;
  virtual void setAccessibleLabel(const std::string& label) = 0;
};

// The pending count as programs beside ours (panels, status bars, scripts)
// read it: the count on the badge, the service it belongs to, and whether
// the window's notices button shows it.
struct PendingCount {
  long long count = 0;
  std::string service;
  bool visible = false;
  bool operator==(const PendingCount&) const = default;
};

// Builds the native interface from the controller's model. Each `create`
// is called once, at launch.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual void installMainMenu(const std::vector<Menu>& menus) = 0;
  virtual MainWindow& createMainWindow(const WindowModel& model) = 0;
  virtual StatusItem& createStatusItem(const std::vector<MenuEntry>& menu) = 0;
  // Gives the entries with `entry.action`, in the main menu and the status
  // item's menu, the title, enabled state and check mark of `entry`.
  virtual void updateMenuEntry(const MenuEntry& entry) = 0;
  // The launcher badge: a count, or none to remove it.
  virtual void setLauncherBadge(std::optional<long long> count) = 0;
  // Offers the pending count to the rest of the desktop; called again only
  // when it changes.
  virtual void publishPendingCount(const PendingCount& pending) = 0;
};

}  // namespace brevalo
