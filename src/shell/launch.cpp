// Launch sequence and the application's lifecycle callbacks.

#include "shell/app_delegate.h"
#include "shell/app_info.h"
#include "shell/interface_model.h"

namespace brevalo {

namespace {
constexpr auto kQuitWait = std::chrono::seconds(5);
}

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
  home->setZoom(homeZoom());
  loadLocalPage("home.html");

  status = &ui.createStatusItem(statusMenu());
  // The icon is described from the start, before any count is known.
  status->setAccessibleLabel(kAppName);
  showNoticePause();
  showStartAtLogin();

  // Resume the service chosen last, or show the local home page. The vault
  // answers later (a keyring may first ask for its password); until then a
  // chosen service shows the panel its resume would show.
  auto selected = platform_.preferences.getString(kSelectedServiceKey);
  if (selected)
    showStatusPanel(kVerifyingMessage, false);
  else
    showHome();

  // Started at login, the program waits in the status item until the user
  // opens it.
  if (!startHidden) window->present();
  publishPendingCount();

  timer = platform_.loop.repeat(std::chrono::milliseconds(2500), guarded([this] {
                                  showVaultWait();
                                  pollNotifications();
                                  noticesPaused();  // a pause ends by itself at its time
                                }));

  const auto launchGeneration = generation;
  if (selected) launchRead_ = launchGeneration;
  // The read may wait for the user for as long as the keyring stays locked
  // (KeePassXC answers only once its database is unlocked); a late answer
  // still resumes the session.
  loadSavedSessions([this, selected, launchGeneration] {
    launchRead_.reset();
    sendPendingRevocations();
    // The user may have gone elsewhere while the vault was read.
    if (!selected || !statusPanel || generation != launchGeneration) return;
    if (vaultWaitShown_) showStatusPanel(kVerifyingMessage, false);
    vaultWaitShown_ = false;
    if (saved.contains(*selected)) {
      service = *selected;
      resumeSession(*selected);
    } else {
      showHome();
    }
  });
}

void AppDelegate::showVaultWait() {
  if (!launchRead_ || !statusPanel || generation != *launchRead_) return;
  const bool waiting = platform_.secrets.awaitingUser();
  if (waiting == vaultWaitShown_) return;
  vaultWaitShown_ = waiting;
  showStatusPanel(waiting ? kKeyringLockedMessage : kVerifyingMessage, false);
}

void AppDelegate::applicationDidBecomeActive() {
  sendPendingRevocations();
  bindPushDevice();
  if (saved.contains(service) && !restoring && !persisting && !workspace) resumeSession(service);
}

void AppDelegate::applicationShouldTerminate(std::function<void()> reply) {
  quitReplies_.push_back(std::move(reply));
  if (!quitTimer_ && !quitTimeUp_)
    quitTimer_ = platform_.loop.repeat(kQuitWait, guarded([this] {
                                         quitTimeUp_ = true;
                                         quitTimer_.reset();
                                         settleQuit();
                                       }));
  settleQuit();
}

// The last write of the vault (a revoked session, a new one) is what the
// next launch starts from, so quitting waits for it; but never long, unless
// the keyring asks the user to unlock it, which the user answers.
void AppDelegate::settleQuit() {
  if (quitReplies_.empty()) return;
  const bool vaultIdle = !vaultBusy_ && !vaultWanted_;
  if (!vaultIdle && !(quitTimeUp_ && !platform_.secrets.awaitingUser())) return;
  quitTimer_.reset();
  quitTimeUp_ = false;
  auto replies = std::move(quitReplies_);
  quitReplies_.clear();
  for (auto& reply : replies) reply();
}

bool AppDelegate::applicationShouldHandleReopen() {
  if (window) window->present();
  return true;
}

}  // namespace brevalo
