#pragma once

// Stand-ins for the backends that are not connected yet. Each answers like
// the real one does when its service is unavailable, and always later, on
// the main loop, never from inside the call.

#include "platform/main_loop.h"
#include "platform/notifications.h"

namespace brevalo::gtk {

// No notification server yet: authorization is refused with a reason, the
// delivered list is empty and adding a notification fails.
class UnavailableNotificationCenter : public NotificationCenter {
 public:
  explicit UnavailableNotificationCenter(MainLoop& loop) : loop_(loop) {}
  void requestAuthorization(std::function<void(bool, std::string)> done) override;
  void delivered(std::function<void(std::vector<DeliveredNotification>)> done) override;
  void remove(const std::vector<std::string>& identifiers) override;
  void add(const NotificationRequest& request, std::function<void(std::string)> done) override;
  void settings(std::function<void(NotificationSettings)> done) override;

 private:
  MainLoop& loop_;
};

// No push service on this desktop yet: registration is never answered.
class UnavailablePushRegistrar : public PushRegistrar {
 public:
  void registerForRemoteNotifications() override {}
};

}  // namespace brevalo::gtk
