#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace brevalo::gtk {

// The object path a launcher watches for the entry of `appUri`.
std::string launcherEntryPath(const std::string& appUri);

// Sends the launcher-entry update for the desktop file `<appId>.desktop` on
// `bus`: the count when there is one, otherwise a hidden badge. Without a
// bus nothing happens.
void emitLauncherBadge(GDBusConnection* bus, const std::string& appId,
                       std::optional<long long> count);

}  // namespace brevalo::gtk
