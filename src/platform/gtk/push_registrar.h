#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/main_loop.h"
#include "platform/notifications.h"

namespace brevalo::gtk {

// Registration for pushed notifications on a desktop that has no push
// transport yet: there is no service that could hand this machine a device
// token, so every registration fails, later on the main loop, with a text
// that says so. A real transport replaces this class; the controller then
// gets its token through the same kind of hook.
class NoPushServiceRegistrar final : public PushRegistrar {
 public:
  explicit NoPushServiceRegistrar(MainLoop& loop) : loop_(loop) {}

  // Receives the reason each registration failed.
  std::function<void(const std::string& error)> onFailure;

  void registerForRemoteNotifications() override;

 private:
  MainLoop& loop_;
  // Posted work holds a weak copy and does nothing once the registrar is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace brevalo::gtk
