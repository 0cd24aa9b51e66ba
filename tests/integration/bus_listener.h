#pragma once

// Another program on the test's private session bus (a launcher, a panel
// widget): a connection of its own that records the signals it listens to.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::test {

class BusListener {
 public:
  // Listens to `member` of `interface`, from `sender` and at `path` (each
  // nullptr for any).
  BusListener(const char* address, const char* sender, const char* interface, const char* member,
              const char* path) {
    gtk::GOut<GError> error;
    bus_ = gtk::adoptGRef(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus_) {
      ADD_FAILURE() << "cannot connect to the bus: " << error->message;
      return;
    }
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), sender, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* objectPath, const char*, const char*,
           GVariant* parameters, gpointer self) {
          auto printed = gtk::adoptGUnique(g_variant_print(parameters, TRUE));
          static_cast<BusListener*>(self)->heard.emplace_back(objectPath, printed.get());
        },
        this, nullptr);
    // The bus handles the match rule before it answers a later call, so
    // once this returns no signal sent afterwards can be missed.
    auto id = gtk::adoptGUnique(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!id) ADD_FAILURE() << "the bus did not answer: " << error->message;
  }
  ~BusListener() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }
  BusListener(const BusListener&) = delete;
  BusListener& operator=(const BusListener&) = delete;

  GDBusConnection* connection() const { return bus_.get(); }

  // (object path, printed parameters) of every signal heard, in order.
  std::vector<std::pair<std::string, std::string>> heard;

 private:
  gtk::GRef<GDBusConnection> bus_;
  guint subscription_ = 0;
};

}  // namespace brevalo::test
