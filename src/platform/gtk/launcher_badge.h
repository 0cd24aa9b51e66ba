#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>

namespace brevalo::gtk {

// The object path a launcher watches for the entry of `appUri`.
std::string launcherEntryPath(const std::string& appUri);

// Sends the launcher-entry update for the desktop file `<appId>.desktop` on
// `bus`: the count when there is one, otherwise a hidden badge. Without a
// bus nothing happens. Whether the update was sent.
bool emitLauncherBadge(GDBusConnection* bus, const std::string& appId,
                       std::optional<long long> count);

// The launcher entry of `<appId>.desktop`. Every launcher on the bus hears
// each update, so one is sent only when the badge shown changes.
class LauncherBadge {
 public:
  explicit LauncherBadge(std::string appId) : appId_(std::move(appId)) {}
  void show(GDBusConnection* bus, std::optional<long long> count);

 private:
  std::string appId_;
  bool sentAny_ = false;
  std::optional<long long> sent_;  // the badge last sent, when one was
};

}  // namespace brevalo::gtk
