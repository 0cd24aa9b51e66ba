#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.h"

namespace brevalo {

// The "service" of a notification's user info when it is text.
std::optional<std::string> notificationService(const Json& userInfo);

// One {"service", "has_sound"} object per notification still shown, in order.
Json deliveredSnapshot(const std::vector<DeliveredNotification>& shown);

// The keys a notification may switch the app to.
bool isSwitchableService(const std::string& key);

// The alert about new notices of a service, posted while no push service
// delivers its notifications: one per service, each replacing the last.
std::string newNoticesIdentifier(const std::string& key);
Json newNoticesUserInfo(const std::string& key);
bool isNewNoticesAlert(const Json& userInfo);
// "Yeni bildirim" for one new notice, "N yeni bildirim" for more.
std::string newNoticesBody(std::size_t count);

}  // namespace brevalo
