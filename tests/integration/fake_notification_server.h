/*
 * Lets a test look at what a notification client sends and play back what the user does with it.
 * The server's constructor connects, exports the object and then asks for the name, and owned()
 * tells whether the bus granted it. From then on incoming calls go through handle, which records
 * them in the two public lists and answers, while the emit functions send signals over the same
 * connection. The destructor undoes the start in reverse order. closeEveryNotification takes the
 * opposite side: it is a client of whichever server holds the name, built on the same two helpers.
 */
#pragma once

// A notification server for tests: it owns org.freedesktop.Notifications on
// the session bus through a connection of its own, records the Notify and
// CloseNotification calls it gets, and sends on request the signals a click
// or an expiry makes a real server send. It serves from the default main
// context, so it answers while the test runs the main loop.

#include <gio/gio.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::gtk {
template <>
struct GDeleter<GDBusNodeInfo> {
  // Node info is reference counted, so the owner gives back its one reference instead of freeing
  // the memory.
  void operator()(GDBusNodeInfo* p) const { g_dbus_node_info_unref(p); }
};
}  // namespace brevalo::gtk

namespace brevalo::test {

inline constexpr char kNotificationsName[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";

// A connection of its own to the session bus (not the shared one).
inline gtk::GRef<GDBusConnection> privateSessionConnection() {
  gtk::GOut<GError> error;
  gtk::GUnique<char> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return nullptr;
  // The message bus flag makes GIO introduce the connection to the bus and get a unique name for
  // it. Without that step the bus would not accept calls such as RequestName. The result is null
  // on failure, so callers test it before use.
  return gtk::adoptGRef(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
}

// A blocking method call for test set-up; nullptr when it failed.
inline gtk::GUnique<GVariant> callNow(GDBusConnection* connection, const char* name,
                                      const char* path, const char* interface, const char* method,
                                      GVariant* parameters, const char* replyType) {
  // A floating `parameters` is consumed by the call. The wait is at most 5000 ms and does not run
  // the default main context, so a server living in the calling thread could not answer it. A null
  // `replyType` accepts a reply of any type.
  return gtk::GUnique<GVariant>(
      g_dbus_connection_call_sync(connection, name, path, interface, method, parameters,
                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

class FakeNotificationServer {
 public:
  struct Shown {
    guint32 id = 0;
    guint32 replaces = 0;
    std::string app, icon, summary, body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // text values as they are, others printed
  };

  explicit FakeNotificationServer(std::vector<std::string> capabilities)
      : capabilities_(std::move(capabilities)), connection_(privateSessionConnection()) {
    // Without a bus the object stays inert: owned_ remains false and nothing is registered, which
    // is what a test finds out through owned().
    if (!connection_) return;
    // GIO checks each incoming call against this description before handing it on, so handle can
    // unpack its parameters without testing their types. An argument without a direction goes in
    // for a method.
    static constexpr char kXml[] =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/>"
        "<arg type='s'/><arg type='as'/><arg type='a{sv}'/><arg type='i'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/></method>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "<signal name='ActivationToken'><arg type='u'/><arg type='s'/></signal>"
        "</interface></node>";
    node_.reset(g_dbus_node_info_new_for_xml(kXml, nullptr));
    // A lambda without captures converts to the C callback; the server itself arrives as the user
    // data given at registration. The two null entries are the property handlers, as the interface
    // declares no properties.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<FakeNotificationServer*>(self)->handle(method, parameters, invocation);
        },
        nullptr,
        nullptr,
        {}};
    // The object is exported before the name is requested, so a client that reacts to the name
    // appearing already finds it there.
    registration_ =
        g_dbus_connection_register_object(connection_.get(), kNotificationsPath,
                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    // 4: fail rather than queue when another connection has the name.
    auto reply = callNow(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "RequestName",
                         g_variant_new("(su)", kNotificationsName, 4u), "(u)");
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    // 1 means this connection is now the primary owner. A name already taken gives 3, and a failed
    // call leaves the 0 from above; both count as not owned.
    owned_ = result == 1;
  }

  ~FakeNotificationServer() {
    if (!connection_) return;
    // Released before the next server or center starts, so none of them
    // sees this one leave.
    if (owned_) {
      callNow(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
              "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kNotificationsName),
              "(u)");
    }
    // Ends the callbacks that carry `this` before the connection closes and the members go.
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }

  // The registration holds the address of this object, so a copy would not receive the calls, and
  // its destructor would give up the same name and registration a second time.
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool owned() const { return owned_; }

  void emitClosed(guint32 id, guint32 reason) {
    emit("NotificationClosed", g_variant_new("(uu)", id, reason));
  }
  void emitAction(guint32 id, const char* action) {
    emit("ActionInvoked", g_variant_new("(us)", id, action));
  }
  // The notification standard puts a token ahead of the ActionInvoked it belongs to, so call this
  // before emitAction when a test wants both.
  void emitActivationToken(guint32 id, const char* token) {
    emit("ActivationToken", g_variant_new("(us)", id, token));
  }

  // Filled in order of arrival, and only while the main loop runs. A replacement adds another
  // entry with the same id instead of changing the earlier one.
  std::vector<Shown> shown;
  std::vector<guint32> closeRequests;

 private:
  // The null destination broadcasts the signal to every connection that subscribed to it. The
  // floating `parameters` are consumed.
  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kNotificationsPath,
                                  kNotificationsName, signal, parameters, nullptr);
  }

  void handle(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "Notify") {
      Shown n;
      const char *app, *icon, *summary, *body;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // The & strings point into `parameters` and are copied into `n` below. The @ values come
      // with a reference of their own, which the two owners on the next line release.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &n.replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      gtk::GUnique<GVariant> ownedActions(actions), ownedHints(hints);
      n.app = app;
      n.icon = icon;
      n.summary = summary;
      n.body = body;
      for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
        const char* action = nullptr;
        g_variant_get_child(actions, i, "&s", &action);
        n.actions.emplace_back(action);
      }
      for (gsize i = 0; i < g_variant_n_children(hints); ++i) {
        const char* key = nullptr;
        GVariant* value = nullptr;
        // The key is borrowed, while the value is taken out of its variant wrapper with a new
        // reference.
        g_variant_get_child(hints, i, "{&sv}", &key, &value);
        gtk::GUnique<GVariant> ownedValue(value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
          n.hints[key] = g_variant_get_string(value, nullptr);
        } else {
          // Printed without type names: a byte 1 becomes 0x01 and a boolean becomes true.
          gtk::GUnique<char> printed(g_variant_print(value, FALSE));
          n.hints[key] = printed.get();
        }
      }
      // A replacement keeps the id it names and uses up no number. For example, the first new
      // notification gets 1, one that replaces 1 gets 1 again, and the next new one gets 2.
      n.id = n.replaces ? n.replaces : ++lastId_;
      shown.push_back(n);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    } else if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      closeRequests.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Sent after the reply on the same connection, so the caller sees its call answered first.
      // It is sent for any id, even one never shown.
      emitClosed(id, 3);
    } else if (method == "GetCapabilities") {
      // g_variant_new takes the contents of the builder but not the builder itself, which the
      // owner frees.
      gtk::GUnique<GVariantBuilder> list(g_variant_builder_new(G_VARIANT_TYPE_STRING_ARRAY));
      for (const auto& c : capabilities_) g_variant_builder_add(list.get(), "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", list.get()));
    } else {
      // Only GetServerInformation gets here, since GIO turns away methods that the XML does not
      // declare.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "Sahte sunucu", "Brevalo testleri", "1", "1.2"));
    }
  }

  std::vector<std::string> capabilities_;
  gtk::GRef<GDBusConnection> connection_;
  gtk::GUnique<GDBusNodeInfo> node_;
  guint registration_ = 0;
  bool owned_ = false;
  // Raised before use, so ids start at 1 and 0 stays free to mean that nothing is replaced.
  guint32 lastId_ = 0;
};

// Asks the server on the bus to close every notification it has shown so
// far: it shows one of its own to learn the newest number (servers number
// them upwards from 1) and closes that one and all before it.
inline void closeEveryNotification() {
  auto connection = privateSessionConnection();
  if (!connection) return;
  const char* noActions[] = {nullptr};
  // The null stands for an empty hints dictionary, and -1 leaves the expiry to the server.
  auto reply = callNow(
      connection.get(), kNotificationsName, kNotificationsPath, kNotificationsName, "Notify",
      g_variant_new("(susss^asa{sv}i)", "tests", 0u, "", "probe", "", noActions, nullptr, -1),
      "(u)");
  guint32 newest = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &newest);
  // If the probe gets 4, this closes 1 to 4. When the probe failed, `newest` is 0 and nothing is
  // closed. Replies are ignored, so an id that is already gone does not stop the loop.
  for (guint32 id = 1; id <= newest; ++id) {
    callNow(connection.get(), kNotificationsName, kNotificationsPath, kNotificationsName,
            "CloseNotification", g_variant_new("(u)", id), nullptr);
  }
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
}

}  // namespace brevalo::test
