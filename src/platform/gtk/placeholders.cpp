#include "platform/gtk/placeholders.h"

#include <utility>

namespace brevalo::gtk {
namespace {

constexpr const char* kNoNotificationServer = "Bildirim sunucusu henüz bağlı değil";

}  // namespace

void UnavailableNotificationCenter::requestAuthorization(
    std::function<void(bool, std::string)> done) {
  if (!done) return;
  loop_.post([done = std::move(done)] { done(false, kNoNotificationServer); });
}

void UnavailableNotificationCenter::delivered(
    std::function<void(std::vector<DeliveredNotification>)> done) {
  if (!done) return;
  loop_.post([done = std::move(done)] { done({}); });
}

void UnavailableNotificationCenter::remove(const std::vector<std::string>&) {}

void UnavailableNotificationCenter::add(const NotificationRequest&,
                                        std::function<void(std::string)> done) {
  if (!done) return;
  loop_.post([done = std::move(done)] { done(kNoNotificationServer); });
}

void UnavailableNotificationCenter::settings(std::function<void(NotificationSettings)> done) {
  if (!done) return;
  loop_.post([done = std::move(done)] { done(NotificationSettings{}); });
}

}  // namespace brevalo::gtk
