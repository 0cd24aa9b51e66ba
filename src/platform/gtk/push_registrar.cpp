#include "platform/gtk/push_registrar.h"

namespace brevalo::gtk {

void NoPushServiceRegistrar::registerForRemoteNotifications() {
  loop_.post([this, life = std::weak_ptr<int>(alive_)] {
    if (life.expired() || !onFailure) return;
    onFailure("Bu masaüstünde anlık bildirim hizmeti yok");
  });
}

}  // namespace brevalo::gtk
