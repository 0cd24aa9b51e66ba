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

// The question does not block: a notification click or a resume may change
// the service while it is open. The answer only counts for the service and
// session it asked about; asked again, the open question comes to the front.
void AppDelegate::confirmLogout() {
  if (!window) return;
  if (logoutAsked_) return window->present();
  logoutAsked_ = true;
  const auto askedService = service;
  const auto askedToken = savedToken(saved, service);
  window->alert("Bu hesaptan çıkış yapılsın mı?", "Bu hizmetin bildirimleri durur.",
                {"Çıkış yap", "Vazgeç"}, guarded([this, askedService, askedToken](int answer) {
                  logoutAsked_ = false;
                  if (answer != 0) return;
                  if (service != askedService || savedToken(saved, service) != askedToken) return;
                  performLogout();
                  platform_.preferences.remove(kSelectedServiceKey);
                  showHome();
                }));
}

void AppDelegate::performLogout() {
  userChoseWhereToGo();
  unbindPushDevice();  // reads the saved entry, so before it is revoked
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
