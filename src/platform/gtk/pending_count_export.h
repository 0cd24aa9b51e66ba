#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/window.h"

namespace brevalo::gtk {

// The object path and interface that carry the pending count of the
// application `appId` ("com.brevalo.Brevalo" gives "/com/brevalo/Brevalo"
// and "com.brevalo.Brevalo.Notices"): the path the application already
// has on the bus under its own name.
std::string pendingCountPath(const std::string& appId);
std::string pendingCountInterface(const std::string& appId);

// The pending count on the session bus, for panels, status bars and
// scripts: read-only properties Count (int32), Service (string) and
// Visible (boolean), with org.freedesktop.DBus.Properties.PropertiesChanged
// naming only the properties whose value changed. A value published again
// unchanged sends nothing.
class PendingCountExport {
 public:
  explicit PendingCountExport(std::string appId);
  ~PendingCountExport();
  PendingCountExport(const PendingCountExport&) = delete;
  PendingCountExport& operator=(const PendingCountExport&) = delete;

  // Sets the values. The object is registered on `bus` the first time there
  // is one; until then the values are only kept.
  void publish(GDBusConnection* bus, const PendingCount& pending);

  // Whether the object is on a bus.
  bool registered() const { return registration_ != 0; }
  // The values as the properties give them.
  const PendingCount& current() const { return current_; }

 private:
  void registerOn(GDBusConnection* bus);

  std::string path_;
  std::string interface_;
  GRef<GDBusConnection> bus_;
  guint registration_ = 0;
  PendingCount current_;
};

}  // namespace brevalo::gtk
