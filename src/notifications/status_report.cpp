// The notification status report and the local test notification.

#include "notifications/status_report.h"

#include <map>

#include "notifications/diagnostics.h"
#include "shell/app_delegate.h"

namespace brevalo {

namespace {

// Strings lose their JSON quotes; null, numbers, arrays and objects appear as their JSON text.
std::string plainText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return value.dump();
}

}  // namespace

// The line order is that of `events`, not of time. Events recorded under other names, such as
// "local_test", do not appear here.
std::string notificationStatusReport(const Preferences& preferences) {
  static const char* const events[] = {"notification_permission", "apns_registered",
                                       "push_binding_response", "push_bound", "notification_count"};
  std::string report;
  for (const char* event : events) {
    // The line feed goes before each line but the first, so the report does not end with one.
    if (!report.empty()) report += '\n';
    report += std::string(event) + ": ";
    auto record = preferences.get(diagnosticKey(event));
    // An event without a usable record keeps its line, with nothing after "name: ".
    if (!record || !record->is_object()) continue;
    // std::map orders keys by code point, as the report wants.
    std::map<std::string, Json> sorted;
    for (const auto& [key, value] : record->items()) sorted.emplace(key, value);
    bool first = true;
    for (const auto& [key, value] : sorted) {
      if (!first) report += ", ";
      first = false;
      // A record {"b": true, "a": "x"} gives "a=x, b=1".
      report += key + "=" + plainText(value);
    }
  }
  return report;
}

void AppDelegate::notificationStatus() {
  if (window)
    window->alert("Bildirim durumu", notificationStatusReport(platform_.preferences), {}, nullptr);
}

void AppDelegate::testNotification() {
  // The settings are only recorded for diagnosis: the test below is posted whatever they say and
  // does not wait for them.
  platform_.notifications.settings(guarded([this](const NotificationSettings& s) {
    recordDiagnostic("notification_settings", {{"authorization", s.authorization},
                                               {"alert", s.alert},
                                               {"sound", s.sound},
                                               {"badge", s.badge},
                                               {"center", s.center}});
  }));
  NotificationRequest request;
  // A fresh identifier for each test keeps it from replacing an earlier one that is still shown.
  request.identifier = platform_.clock.newUuid();
  request.title = "Brevalo bildirim testi";
  request.body = "Mac bildirim ve ses kontrolü";
  // A missing sound file leaves the path empty, and the notification is still posted.
  request.soundPath = platform_.desktop.resourcePath("kestrin_standard.wav").value_or("");
  // openNotification() needs a path with a single leading slash as well as a service, so "/" lets
  // opening the test go through the same checks as other notifications.
  request.userInfo = {{"service", service}, {"path", "/"}};
  platform_.notifications.add(request, guarded([this](const std::string& error) {
                                recordDiagnostic("local_test", {{"error", error}});
                              }));
}

}  // namespace brevalo
