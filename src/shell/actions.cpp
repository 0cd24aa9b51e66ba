// Actions of the menus, the toolbar and the status item.

#include "shell/app_delegate.h"
#include "shell/app_info.h"

namespace brevalo {

void AppDelegate::perform(Action action) {
  switch (action) {
    case Action::about:
      return about();
    case Action::showHome:
      return showHome();
    case Action::reload:
      return reload();
    case Action::printPage:
      return printPage();
    case Action::restore:
      return restore();
    case Action::openWorkspace:
      return openWorkspace();
    case Action::openNotices:
      return openNotices();
    case Action::retrySession:
      // The panel's one retry button: reload a closed page, else resume.
      if (closedPagePanel_) return reloadClosedPage();
      allowVaultRead();
      return retrySession();
    case Action::confirmLogout:
      return confirmLogout();
    case Action::notificationStatus:
      return notificationStatus();
    case Action::testNotification:
      return testNotification();
    case Action::zoomIn:
      return zoom(ZoomChange::in);
    case Action::zoomOut:
      return zoom(ZoomChange::out);
    case Action::zoomReset:
      return zoom(ZoomChange::reset);
    case Action::pauseNoticesForAnHour:
      return pauseNotices(NoticePause::anHour);
    case Action::pauseNoticesUntilMorning:
      return pauseNotices(NoticePause::untilMorning);
    case Action::pauseNoticesUntilResumed:
      return pauseNotices(NoticePause::untilResumed);
    case Action::resumeNotices:
      return resumeNotices();
    case Action::toggleStartAtLogin:
      return toggleStartAtLogin();
    case Action::findInPage:
    case Action::showShortcuts:
    case Action::quit:
    case Action::undo:
    case Action::cut:
    case Action::copy:
    case Action::paste:
    case Action::selectAll:
      // The desktop backend handles these itself.
      return;
  }
}

void AppDelegate::restore() {
  if (window) window->present();
}

void AppDelegate::about() {
  if (window) window->alert(kAppName, kVersionText, {}, nullptr);
}

// Prints the main web view even while it is hidden behind the local page or
// the status panel.
void AppDelegate::printPage() {
  if (web) web->print();
}

// Only service pages are reloaded; the local pages never are.
void AppDelegate::reload() {
  if (web && web->isVisible()) web->reload();
}

void AppDelegate::openNotices() {
  markNoticesRead();
  openWorkspace();
  if (window) window->present();
}

}  // namespace brevalo
