#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brevalo {

// Every action a menu entry or button can send. The backend handles the
// application's own (quit) and the editing commands itself; the rest go to
// the controller's `perform`.
enum class Action {
  about,
  showHome,
  reload,
  printPage,
  quit,
  undo,
  cut,
  copy,
  paste,
  selectAll,
  restore,
  confirmLogout,
  openWorkspace,
  openNotices,
  retrySession,
  notificationStatus,
  testNotification,
  zoomIn,
  zoomOut,
  zoomReset,
  // Handled by the desktop backend itself: the find bar of the page shown
  // and the window listing the keyboard shortcuts.
  findInPage,
  showShortcuts,
  pauseNoticesForAnHour,
  pauseNoticesUntilMorning,
  pauseNoticesUntilResumed,
  resumeNotices,
  toggleStartAtLogin,
};

struct MenuEntry {
  std::string title;  // empty title with no action: a separator
  std::optional<Action> action;
  // Used with Ctrl: a lower-case letter, '+', '-', '0' or '?'; 0 = none.
  char key = 0;
  // An entry with a submenu has these entries and no action.
  std::vector<MenuEntry> submenu = {};
  bool enabled = true;
  std::optional<bool> checked = std::nullopt;  // a check item: whether it is checked
  static MenuEntry separator() { return {}; }
  bool isSeparator() const { return title.empty() && !action && submenu.empty(); }
};

struct Menu {
  std::string title;  // empty for the application menu
  std::vector<MenuEntry> entries;
};

struct UserScript {
  enum class Time { documentStart, documentEnd };
  std::string source;
  Time time = Time::documentEnd;
  bool mainFrameOnly = true;
};

struct WebViewModel {
  std::vector<std::string> messageHandlers;
  std::vector<UserScript> scripts;
  bool answersDialogs = false;  // the controller answers its script dialogs and file panels
};

// One line of the keyboard shortcuts window: what the keys do, and the keys
// in accelerator syntax ("<Control>f", "<Shift>Return"; several separated by
// spaces are alternatives).
struct Shortcut {
  std::string title;
  std::string keys;
};

struct ShortcutGroup {
  std::string title;
  std::vector<Shortcut> shortcuts;
};

struct ToolbarButtonModel {
  std::string title;
  Action action;
  bool visible = true;
};

struct WindowModel {
  std::string title;
  int width = 0, height = 0, minWidth = 0, minHeight = 0;
  int toolbarHeight = 0, toolbarSpacing = 0;
  int insetTop = 0, insetLeft = 0, insetBottom = 0, insetRight = 0;
  std::string logoPath;  // absolute path of the header logo
  std::string logoAccessibleLabel;
  int logoWidth = 0, logoHeight = 0;
  ToolbarButtonModel resume;
  ToolbarButtonModel logout;
  ToolbarButtonModel notices;
  int statusPanelMaxWidth = 0, statusPanelSpacing = 0;
  std::string retryTitle;
  // What a screen reader calls the page-load progress bar.
  std::string loadProgressLabel;
  WebViewModel web;
  WebViewModel home;
  // The find bar above the page: what a screen reader calls its field, and
  // what it says when the text is not on the page. Its count reads "3 / 12".
  std::string findLabel;
  std::string findNotFound;
  // The keyboard shortcuts window.
  std::string shortcutsTitle;
  std::vector<ShortcutGroup> shortcuts;
};

}  // namespace brevalo
