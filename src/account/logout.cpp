// Logging out of the current service: locally at once, on the service as
// soon as it can be reached.

#include "shell/app_delegate.h"

namespace brevalo {

void AppDelegate::confirmLogout() {
  if (!window) return;
  window->alert("Bu hesaptan çıkış yapılsın mı?", "Bu hizmetin bildirimleri durur.",
                {"Çıkış yap", "Vazgeç"}, [this](int answer) {
                  if (answer != 0) return;
                  performLogout();
                  platform_.preferences.remove(kSelectedServiceKey);
                  showHome();
                });
}

void AppDelegate::performLogout() {
  unbindPushDevice();  // reads the saved entry, so before it is revoked
  revokeSession(service);
  leavePageContext();
  const auto key = service;
  platform_.notifications.delivered([this, key](std::vector<DeliveredNotification> shown) {
    clearServiceNotifications(shown, key);
  });
  updateBadge(0);
}

}  // namespace brevalo
