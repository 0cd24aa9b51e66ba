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
};

struct MenuEntry {
  std::string title;  // empty title with no action: a separator
  std::optional<Action> action;
  char key = 0;  // lower-case letter used with Ctrl; 0 = none
  static MenuEntry separator() { return {}; }
  bool isSeparator() const { return title.empty() && !action; }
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
};

}  // namespace brevalo
