// Launch sequence and the application's lifecycle callbacks.

#include "shell/app_delegate.h"
#include "shell/interface_model.h"

namespace brevalo {

void AppDelegate::applicationDidFinishLaunching() {
  auto& ui = platform_.ui;
  ui.installMainMenu(mainMenu());

  // The window comes with its toolbar strip and both web views laid out:
  // the toolbar on top, `home` in front of `web` below it.
  window = &ui.createMainWindow(mainWindowModel(platform_.desktop));
  toolbar = true;
  resume = &window->resumeButton();
  notices = &window->noticesButton();
  web = &window->web();
  home = &window->home();
  loadLocalPage("home.html");

  status = &ui.createStatusItem(statusMenu());

  loadSavedSessions();
  sendPendingRevocations();

  // Resume the service chosen last, or show the local home page.
  auto selected = platform_.preferences.getString(kSelectedServiceKey);
  if (selected && saved.contains(*selected)) {
    service = *selected;
    showStatusPanel(kVerifyingMessage, false);
    resumeSession(*selected);
  } else {
    showHome();
  }

  window->present();

  platform_.loop.repeat(std::chrono::milliseconds(2500), [this] { pollNotifications(); });
  timer = true;
}

void AppDelegate::applicationDidBecomeActive() {
  sendPendingRevocations();
  bindPushDevice();
  if (saved.contains(service) && !restoring && !persisting && !workspace) resumeSession(service);
}

bool AppDelegate::applicationShouldHandleReopen() {
  if (window) window->present();
  return true;
}

}  // namespace brevalo
