#pragma once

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

}  // namespace brevalo
