#pragma once

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/http.h"
#include "platform/main_loop.h"
#include "platform/notifications.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "platform/system_log.h"
#include "platform/web_view.h"
#include "platform/window.h"

namespace brevalo {

// Everything the controller reaches outside itself. The real desktop
// backend and the test fakes both fill it.
struct Platform {
  MainLoop& loop;
  Clock& clock;
  SystemLog& log;
  Preferences& preferences;
  SecretStore& secrets;
  HttpClient& http;
  Ui& ui;
  Desktop& desktop;
  NotificationCenter& notifications;
  PushRegistrar& push;
};

}  // namespace brevalo
