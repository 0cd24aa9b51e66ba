#pragma once

// Locks and opens the KeePassXC database of with_keepassxc.sh while a test
// runs, over KeePassXC's own D-Bus interface, as a user would from its
// window, and tells whether its Secret Service collection is locked.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"

namespace brevalo::test {

namespace keepassxc_detail {

inline constexpr char kMainWindow[] = "org.keepassxc.KeePassXC.MainWindow";

struct Reply {
  bool answered = false;
  gtk::GUnique<GVariant> value;  // empty when the call failed
  std::string error;
};

// Calls `bus_name` on the session bus and runs the main loop until it
// answers. `arguments` may be floating; it is consumed.
inline std::shared_ptr<Reply> call(const char* busName, const char* path, const char* interface,
                                   const char* method, GVariant* arguments, const char* replyType) {
  auto reply = std::make_shared<Reply>();
  gtk::GOut<GError> error;
  auto bus = gtk::adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    reply->error = error->message;
    return reply;
  }
  g_dbus_connection_call(
      bus.get(), busName, path, interface, method, arguments, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Reply>> owner(static_cast<std::shared_ptr<Reply>*>(data));
        Reply& answer = **owner;
        gtk::GOut<GError> failure;
        answer.value.reset(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, failure.out()));
        if (failure) answer.error = failure->message;
        answer.answered = true;
      },
      new std::shared_ptr<Reply>(reply));
  if (!runMainLoopUntil([&] { return reply->answered; })) reply->error = "no answer";
  return reply;
}

}  // namespace keepassxc_detail

// Whether with_keepassxc.sh set up this bus.
inline bool keepassxcOnTheBus() {
  const char* offered = std::getenv("BREVALO_SECRET_SERVICE");
  return offered && std::string(offered) == "keepassxc" &&
         std::getenv("BREVALO_KEEPASSXC_DATABASE") && std::getenv("BREVALO_KEEPASSXC_PASSWORD");
}

// Whether every collection KeePassXC offers is locked (the test's database
// is its only one); nothing when it does not say.
inline std::optional<bool> keepassxcLocked() {
  using keepassxc_detail::call;
  auto collections =
      call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties",
           "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), "(v)");
  if (!collections->value) return std::nullopt;
  GVariant* paths = nullptr;
  g_variant_get(collections->value.get(), "(v)", &paths);
  auto owned = gtk::adoptGUnique(paths);
  if (!g_variant_is_of_type(paths, G_VARIANT_TYPE_OBJECT_PATH_ARRAY) ||
      g_variant_n_children(paths) == 0)
    return std::nullopt;
  GVariantIter iter;
  const char* path = nullptr;
  g_variant_iter_init(&iter, paths);
  bool allLocked = true;
  while (g_variant_iter_next(&iter, "&o", &path)) {
    auto locked = call("org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
    if (!locked->value) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(locked->value.get(), "(v)", &inner);
    auto flag = gtk::adoptGUnique(inner);
    allLocked = allLocked && g_variant_get_boolean(flag.get());
  }
  return allLocked;
}

// Locks the database, as the user's "Lock databases" does.
inline bool lockKeepassxc() {
  using namespace keepassxc_detail;
  auto reply = call(kMainWindow, "/keepassxc", kMainWindow, "lockAllDatabases", nullptr, "()");
  if (!reply->value) ADD_FAILURE() << "KeePassXC did not lock: " << reply->error;
  return keepassxcLocked() == true;
}

// Opens the database with its password, as a user who types it. The call
// returns once the database is unlocked.
inline bool unlockKeepassxc() {
  using namespace keepassxc_detail;
  auto reply = call(kMainWindow, "/keepassxc", kMainWindow, "openDatabase",
                    g_variant_new("(ss)", std::getenv("BREVALO_KEEPASSXC_DATABASE"),
                                  std::getenv("BREVALO_KEEPASSXC_PASSWORD")),
                    "()");
  if (!reply->value) ADD_FAILURE() << "KeePassXC did not open: " << reply->error;
  return keepassxcLocked() == false;
}

}  // namespace brevalo::test
