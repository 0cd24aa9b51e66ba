// Logging out of the current service: locally at once, on the service as
// soon as it can be reached.

#include "shell/app_delegate.h"

namespace brevalo {

namespace {

std::optional<std::string> savedToken(const SavedSessions& saved, const std::string& key) {
  auto record = saved.find(key);
  if (record == saved.end()) return std::nullopt;
  auto token = record->second.find("token");
  if (token == record->second.end()) return std::nullopt;
  return token->second;
}

}  // namespace

std::string AppDelegate::logoutTarget() const {
  if (vaultKnown_ || saved.contains(service)) return service;
  // The vault has not answered (an unlock prompt is open, or the read
  // failed): the session to end is that of the service chosen last, which
  // the verifying panel stands for.
  return platform_.preferences.getString(kSelectedServiceKey).value_or(service);
}

// The question does not block: a notification click or a resume may change
// the service while it is open. The answer only counts for the service and
// session it asked about; asked again, the open question comes to the front.
// Asked while the vault's content was unknown, it counts for whatever
// session of that service the vault then yields.
void AppDelegate::confirmLogout() {
  if (!window) return;
  if (logoutAsked_) return window->present();
  logoutAsked_ = true;
  const auto askedService = logoutTarget();
  const bool askedBlind = !vaultKnown_ && !saved.contains(askedService);
  const auto askedToken = savedToken(saved, askedService);
  const auto shownService = service;
  window->alert("Bu hesaptan çıkış yapılsın mı?", "Bu hizmetin bildirimleri durur.",
                {"Çıkış yap", "Vazgeç"},
                guarded([this, askedService, askedBlind, askedToken, shownService](int answer) {
                  logoutAsked_ = false;
                  if (answer != 0) return;
                  // The vault may have answered meanwhile: its session of the service
                  // asked about is now the current one, or there was none to resume.
                  const bool sameService =
                      logoutTarget() == askedService || (askedBlind && service == shownService);
                  if (!sameService) return;
                  if (!askedBlind && savedToken(saved, askedService) != askedToken) return;
                  service = askedService;
                  performLogout();
                  platform_.preferences.remove(kSelectedServiceKey);
                  showHome();
                }));
}

void AppDelegate::performLogout() {
  unbindPushDevice();  // reads the saved entry, so before it is revoked
  // Remembered for the vault: a session of this service it has not yielded
  // yet (still unread, or read only later) is given back when it does.
  loggedOut_.insert(service);
  if (!vaultKnown_) rememberPendingLogout(service);
  revokeSession(service);
  leavePageContext();
  const auto key = service;
  platform_.notifications.delivered(
      guarded([this, key](const std::vector<DeliveredNotification>& shown) {
        clearServiceNotifications(shown, key);
      }));
  updateBadge(0);
}

}  // namespace brevalo
