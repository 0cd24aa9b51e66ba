// The notification permission answer and the push service's device token.

#include <cstdio>

#include "shell/app_delegate.h"

namespace brevalo {

void AppDelegate::handleNotificationAuthorization(bool granted, const std::string& error) {
  recordDiagnostic("notification_permission", {{"granted", granted}, {"error", error}});
  if (!granted) return;
  // Posted to the main loop, so registration starts after this callback has returned.
  platform_.loop.post(guarded([this] { platform_.push.registerForRemoteNotifications(); }));
}

// Writes each byte as two lower-case hex digits, zero-padded: bytes 0a ff become 0aff, and 32
// bytes give 64 characters.
void AppDelegate::didRegisterForRemoteNotifications(const std::vector<unsigned char>& token) {
  std::string text;
  text.reserve(token.size() * 2);
  for (unsigned char byte : token) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  // Stored before bindPushDevice runs, because that reads the token from the preferences and
  // registers nothing without one.
  platform_.preferences.set(kPushTokenKey, text);
  recordDiagnostic("apns_registered", {{"token_length", static_cast<long long>(token.size())}});
  bindPushDevice();
}

void AppDelegate::didFailToRegisterForRemoteNotifications(const std::string& error) {
  recordDiagnostic("apns_failed", {{"error", error}});
  platform_.log.line("APNs: " + error);
}

}  // namespace brevalo
