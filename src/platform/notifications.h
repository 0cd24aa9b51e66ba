#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/preferences.h"

namespace brevalo {

// A notification the desktop shows, as the controller reads it.
struct DeliveredNotification {
  std::string identifier;
  Json userInfo = Json::object();
  bool hasSound = false;
};

struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
  std::string soundPath;  // absolute path of the sound file; empty for none
  Json userInfo = Json::object();
};

// What the notification server offers, in the integers the diagnostics record.
struct NotificationSettings {
  long long authorization = 0;
  long long alert = 0;
  long long sound = 0;
  long long badge = 0;
  long long center = 0;
};

// Presentation options while our window is the active one.
enum PresentationOption : int { presentBadge = 1, presentSound = 2, presentBanner = 16 };

// The desktop's notification server. Completions run on the main loop.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // `error` is empty when there is none.
  virtual void requestAuthorization(std::function<void(bool granted, std::string error)> done) = 0;
  virtual void delivered(std::function<void(std::vector<DeliveredNotification>)> done) = 0;
  virtual void remove(const std::vector<std::string>& identifiers) = 0;
  // `done` receives an empty text on success, otherwise the error's text.
  virtual void add(const NotificationRequest& request,
                   std::function<void(std::string error)> done) = 0;
  virtual void settings(std::function<void(NotificationSettings)> done) = 0;
};

// Registration with the push service. The answer reaches the controller's
// `didRegisterForRemoteNotifications` or `didFailToRegisterForRemoteNotifications`.
class PushRegistrar {
 public:
  virtual ~PushRegistrar() = default;
  virtual void registerForRemoteNotifications() = 0;
};

}  // namespace brevalo
