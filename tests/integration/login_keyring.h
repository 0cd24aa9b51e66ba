#pragma once

// Locks and opens gnome-keyring's login keyring on the session bus while a
// test runs, as a user would from the desktop. Only for the private
// gnome-keyring of with_keyring.sh.
//
// Opening takes the keyring's password itself: the Secret Service's own
// Unlock only starts a password prompt, which cannot be shown without a
// display, and `gnome-keyring-daemon --unlock` starts a daemon of its own
// instead of opening the running one. gnome-keyring's D-Bus method for it,
// UnlockWithMasterPassword, wants the password as a secret of a transfer
// session of the calling connection, so both calls go over the process's
// shared session bus connection.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"

namespace brevalo::test {

inline constexpr char kLoginKeyring[] = "/org/freedesktop/secrets/collection/login";

namespace keyring_detail {

inline constexpr char kBusName[] = "org.freedesktop.secrets";
inline constexpr char kServicePath[] = "/org/freedesktop/secrets";
inline constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
inline constexpr char kGnomeKeyringInterface[] =
    "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

struct Reply {
  bool answered = false;
  gtk::GUnique<GVariant> value;  // empty when the call failed
  std::string error;
};

// The process's shared session bus connection. A transfer session lives
// only as long as the connection that opened it: whoever opens one holds
// this reference until done, or the connection may close in between.
inline gtk::GRef<GDBusConnection> sessionBus() {
  gtk::GOut<GError> error;
  auto bus = gtk::adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) ADD_FAILURE() << "no session bus: " << error->message;
  return bus;
}

// Calls gnome-keyring and runs the main loop until it answers (the bus may
// start it first). `arguments` may be floating; it is consumed.
inline std::shared_ptr<Reply> call(GDBusConnection* bus, const char* path, const char* interface,
                                   const char* method, GVariant* arguments, const char* replyType) {
  auto reply = std::make_shared<Reply>();
  // The completion owns a share of the reply, so an answer after the wait
  // gave up writes nowhere stale.
  g_dbus_connection_call(
      bus, kBusName, path, interface, method, arguments, G_VARIANT_TYPE(replyType),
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

inline GVariant* bytes(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

}  // namespace keyring_detail

// Whether the login keyring is locked; nothing when gnome-keyring does not say.
inline std::optional<bool> loginKeyringLocked() {
  auto bus = keyring_detail::sessionBus();
  if (!bus) return std::nullopt;
  auto reply = keyring_detail::call(
      bus.get(), kLoginKeyring, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  if (!reply->value) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply->value.get(), "(v)", &inner);
  auto locked = gtk::adoptGUnique(inner);
  if (!g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(locked.get()) != FALSE;
}

// Locks the login keyring, as the desktop does on "Lock". gnome-keyring locks
// without a prompt.
inline bool lockLoginKeyring() {
  using namespace keyring_detail;
  auto bus = sessionBus();
  if (!bus) return false;
  const gchar* const keyrings[] = {kLoginKeyring};
  auto reply = call(bus.get(), kServicePath, kServiceInterface, "Lock",
                    g_variant_new("(@ao)", g_variant_new_objv(keyrings, 1)), "(aoo)");
  if (!reply->value) {
    ADD_FAILURE() << "the login keyring could not be locked: " << reply->error;
    return false;
  }
  return loginKeyringLocked() == true;
}

// Opens the login keyring with its password, as a user who types it.
inline bool unlockLoginKeyring(const std::string& password) {
  using namespace keyring_detail;
  auto bus = sessionBus();
  if (!bus) return false;
  // "plain": the secret goes as it is; the bus is a private one.
  auto opened = call(bus.get(), kServicePath, kServiceInterface, "OpenSession",
                     g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (!opened->value) {
    ADD_FAILURE() << "no transfer session for the password: " << opened->error;
    return false;
  }
  const gchar* session = nullptr;
  g_variant_get_child(opened->value.get(), 1, "&o", &session);
  GVariant* secret = g_variant_new("(o@ay@ays)", session, bytes(""), bytes(password), "text/plain");
  auto unlocked = call(bus.get(), kServicePath, kGnomeKeyringInterface, "UnlockWithMasterPassword",
                       g_variant_new("(o@(oayays))", kLoginKeyring, secret), "()");
  call(bus.get(), session, "org.freedesktop.Secret.Session", "Close", nullptr, "()");
  if (!unlocked->value) {
    ADD_FAILURE() << "the login keyring did not open: " << unlocked->error;
    return false;
  }
  return loginKeyringLocked() == false;
}

}  // namespace brevalo::test
