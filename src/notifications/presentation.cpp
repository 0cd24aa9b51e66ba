// Desktop notifications: how they are shown while our window is active, what
// opening one does, and removing the notifications of one service.

#include "notifications/presentation_rules.h"
#include "shell/app_delegate.h"
#include "webbridge/downloads.h"
#include "webbridge/url_rules.h"

namespace brevalo {

std::optional<std::string> notificationService(const Json& userInfo) {
  if (!userInfo.is_object()) return std::nullopt;
  auto it = userInfo.find("service");
  if (it == userInfo.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json deliveredSnapshot(const std::vector<DeliveredNotification>& shown) {
  Json list = Json::array();
  for (const auto& n : shown)
    list.push_back(
        {{"service", notificationService(n.userInfo).value_or("")}, {"has_sound", n.hasSound}});
  return list;
}

bool isSwitchableService(const std::string& key) {
  return key == "adisyon" || key == "paket" || key == "esya" || key == "evcil";
}

int AppDelegate::willPresentNotification(const Json& userInfo, bool hasSound) {
  // The user started the download and waits for it, in front or not; the
  // notice is quiet and counts for no badge.
  if (isDownloadNotice(userInfo)) return presentBanner;
  const auto key = notificationService(userInfo);
  recordDiagnostic("notification_received",
                   {{"service", key.value_or("")}, {"has_sound", hasSound}});
  if (!key || !saved.contains(*key)) return 0;
  // The window in front already shows this service's count.
  if (isNewNoticesAlert(userInfo) && *key == service) return 0;
  // Paused: no banner and no sound, only the badge.
  if (noticesPaused()) return presentBadge;
  return presentBanner | presentBadge | (hasSound ? presentSound : 0);
}

void AppDelegate::didOpenNotification(const Json& userInfo, const std::string& activationToken) {
  if (isDownloadNotice(userInfo)) return openDownloadNotice(userInfo, activationToken);
  if (window && activationToken.empty()) {
    window->present();
  } else if (window) {
    window->presentWithActivationToken(activationToken);
  }
  if (isNewNoticesAlert(userInfo)) return openNewNoticesAlert(userInfo);
  openNotification(userInfo);
}

void AppDelegate::openNotification(const Json& userInfo) {
  recordDiagnostic("notification_open", {{"service", notificationService(userInfo).value_or("")}});
  if (!userInfo.is_object()) return;
  auto path = userInfo.find("path");
  if (path == userInfo.end() || !path->is_string()) return;
  const auto text = path->get<std::string>();
  if (!text.starts_with("/") || text.starts_with("//")) return;
  if (!isServiceURL(settings_.serviceOrigin + text, settings_)) return;
  const auto key = notificationService(userInfo);
  if (!key || !isSwitchableService(*key) || !saved.contains(*key)) return;
  service = *key;
  platform_.preferences.set(kSelectedServiceKey, *key);
  resumeSession(*key);
}

void AppDelegate::clearServiceNotifications(const std::vector<DeliveredNotification>& shown,
                                            const std::string& key) {
  std::vector<std::string> identifiers;
  for (const auto& n : shown)
    if (notificationService(n.userInfo) == key) identifiers.push_back(n.identifier);
  platform_.notifications.remove(identifiers);
}

}  // namespace brevalo
