#include "platform/gtk/notification_center.h"

#include <algorithm>
#include <utility>

namespace brevalo::gtk {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Brevalo";
// The icon and the .desktop file share the application id.
constexpr const char* kAppId = BREVALO_APP_ID;
// The action a click on the notification's body sends.
constexpr const char* kDefaultAction = "default";
constexpr const char* kOpenLabel = "Aç";

// An asynchronous completion that runs only while its center exists.
struct Completion {
  std::weak_ptr<int> life;
  std::function<void(GObject* source, GAsyncResult* result)> run;
};

void complete(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Completion> completion(static_cast<Completion*>(data));
  if (!completion->life.expired()) completion->run(source, result);
}

// A signal subscription; GDBus frees it when the subscription ends.
struct Watch {
  std::weak_ptr<int> life;
  std::function<void(const char* sender, const char* member, GVariant* parameters)> run;
};

void deleteWatch(gpointer data) { delete static_cast<Watch*>(data); }

void postWhileAlive(MainLoop& loop, const std::shared_ptr<int>& alive, std::function<void()> work) {
  loop.post([life = std::weak_ptr<int>(alive), work = std::move(work)] {
    if (!life.expired()) work();
  });
}

// Errors that mean nobody took the call: no bus, no server on it, a server
// that could not be started or did not answer.
bool unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    default:
      return error->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED &&
             error->code <= G_DBUS_ERROR_SPAWN_NO_MEMORY;
  }
}

// The error text the controller records, without GDBus's remote-error prefix.
std::string describe(const GError* error) {
  GUnique<GError> copy(g_error_copy(error));
  g_dbus_error_strip_remote_error(copy.get());
  return std::string(unreachable(error) ? "Bildirim sunucusu bulunamadı: "
                                        : "Bildirim sunucusu hata verdi: ") +
         copy->message;
}

// D-Bus strings must be valid UTF-8; invalid bytes become U+FFFD.
std::string validText(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GUnique<char> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

std::string escapedMarkup(const std::string& text) {
  GUnique<char> escaped(g_markup_escape_text(text.c_str(), -1));
  return escaped.get();
}

// Whether an "(as)" capability list holds `name`.
bool hasCapability(GVariant* capabilities, const char* name) {
  char** names = nullptr;
  g_variant_get(capabilities, "(^as)", &names);
  GUnique<char*> list(names);
  return list && g_strv_contains(list.get(), name);
}

}  // namespace

DesktopNotificationCenter::DesktopNotificationCenter(MainLoop& loop, Preferences* store)
    : loop_(loop), cancellable_(adoptGRef(g_cancellable_new())), ledger_(store) {
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), complete,
            new Completion{alive_, [this](GObject*, GAsyncResult* result) { connected(result); }});
}

DesktopNotificationCenter::~DesktopNotificationCenter() {
  g_cancellable_cancel(cancellable_.get());
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
}

void DesktopNotificationCenter::connected(GAsyncResult* result) {
  GOut<GError> error;
  if (GDBusConnection* bus = g_bus_get_finish(result, error.out())) {
    bus_ = adoptGRef(bus);
    subscribe();
  } else {
    busError_ = error.release();
  }
  for (auto& work : std::exchange(waiting_, {})) work();
}

void DesktopNotificationCenter::subscribe() {
  auto watch = [this](const char* sender, const char* interface, const char* member,
                      const char* path, const char* arg0) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* senderName, const gchar*, const gchar*, const gchar* name,
           GVariant* parameters, gpointer data) {
          auto* subscription = static_cast<Watch*>(data);
          if (!subscription->life.expired()) subscription->run(senderName, name, parameters);
        },
        new Watch{alive_,
                  [this](const char* senderName, const char* name, GVariant* parameters) {
                    signalled(senderName ? senderName : "", name, parameters);
                  }},
        deleteWatch));
  };
  watch(kServerName, kServerInterface, "NotificationClosed", kServerPath, nullptr);
  watch(kServerName, kServerInterface, "ActionInvoked", kServerPath, nullptr);
  watch(kServerName, kServerInterface, "ActivationToken", kServerPath, nullptr);
  // A server that goes away takes its notifications with it, and the next
  // one numbers its own from scratch.
  watch("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kServerName);
  // Signals name the server by its unique name. Any other connection can
  // send us a signal naming itself sender of "org.freedesktop.Notifications"
  // directly, so only the name's current owner counts. Asked before any
  // notification is sent, so the answer is here before any click can be.
  g_dbus_connection_call(
      bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", kServerName), G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<OwnerQuery> query(static_cast<OwnerQuery*>(data));
        auto reply =
            adoptGUnique(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        // No server yet: NameOwnerChanged will say who takes the name.
        if (!reply || query->life.expired()) return;
        const char* name = nullptr;
        g_variant_get(reply.get(), "(&s)", &name);
        query->center->ownerIs(name);
      },
      new OwnerQuery{alive_, this});
}

// The server is known by the bus it is on and its connection to that bus:
// the bus daemon's id is new each time the bus starts, and a unique
// connection name is never given twice on one bus. A server that starts
// again, and numbers its notifications from 1 again, is a new identity.
void DesktopNotificationCenter::ownerIs(const std::string& owner) {
  serverOwner_ = owner;
  const char* bus = bus_ ? g_dbus_connection_get_guid(bus_.get()) : nullptr;
  ledger_.serverChanged(owner.empty() ? std::string() : std::string(bus ? bus : "") + " " + owner);
}

void DesktopNotificationCenter::signalled(const std::string& sender, const char* member,
                                          GVariant* parameters) {
  const std::string name = member;
  if (name != "NameOwnerChanged" && sender != serverOwner_) return;
  if (name == "NameOwnerChanged" && sender != "org.freedesktop.DBus") return;
  if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    ledger_.closed(id);
  } else if (name == "ActivationToken" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    // Sent right before the ActionInvoked it belongs to.
    const char* token = nullptr;
    g_variant_get(parameters, "(u&s)", &tokenFor_, &token);
    token_ = token;
  } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const std::string token = tokenFor_ == id ? token_ : std::string();
    tokenFor_ = 0;
    token_.clear();
    if (std::string(action) != kDefaultAction || !onOpen) return;
    const auto userInfo = ledger_.find(id);  // a copy: the hook may remove the entry
    if (!userInfo) return;
    onOpen(*userInfo, token);
  } else if (name == "NameOwnerChanged" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, &oldOwner, &newOwner);
    ownerIs(newOwner);
  }
}

void DesktopNotificationCenter::call(const char* method, GVariant* parameters,
                                     const char* replyType, Reply reply) {
  std::shared_ptr<GVariant> arguments(parameters ? g_variant_ref_sink(parameters) : nullptr,
                                      [](GVariant* value) {
                                        if (value) g_variant_unref(value);
                                      });
  auto send = [this, method, arguments, replyType, reply = std::move(reply)] {
    if (!bus_) return reply(nullptr, busError_.get());
    g_dbus_connection_call(bus_.get(), kServerName, kServerPath, kServerInterface, method,
                           arguments.get(), replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), complete,
                           new Completion{alive_, [reply](GObject* source, GAsyncResult* result) {
                                            GOut<GError> error;
                                            GUnique<GVariant> answer(g_dbus_connection_call_finish(
                                                G_DBUS_CONNECTION(source), result, error.out()));
                                            reply(answer.get(), error.get());
                                          }});
  };
  if (bus_) {
    send();
  } else if (busError_) {
    postWhileAlive(loop_, alive_, std::move(send));
  } else {
    waiting_.push_back(std::move(send));
  }
}

// The desktop asks nobody for permission: notifications are allowed as
// soon as a server is there to show them.
void DesktopNotificationCenter::requestAuthorization(std::function<void(bool, std::string)> done) {
  call("GetServerInformation", nullptr, "(ssss)",
       [done = std::move(done)](GVariant*, const GError* error) {
         if (done) done(error == nullptr, error ? describe(error) : std::string());
       });
}

void DesktopNotificationCenter::delivered(
    std::function<void(std::vector<DeliveredNotification>)> done) {
  postWhileAlive(loop_, alive_, [this, done = std::move(done)] {
    std::vector<DeliveredNotification> list;
    for (const auto& entry : ledger_.entries()) {
      list.push_back({entry.identifier, entry.userInfo, entry.hasSound});
    }
    if (done) done(std::move(list));
  });
}

void DesktopNotificationCenter::remove(const std::vector<std::string>& identifiers) {
  // One still on its way to the server is closed when its number comes back.
  std::erase_if(entries_, [&](const Entry& entry) {
    return std::find(identifiers.begin(), identifiers.end(), entry.identifier) != identifiers.end();
  });
  for (auto serverId : ledger_.remove(identifiers)) closeOnServer(serverId);
}

void DesktopNotificationCenter::closeOnServer(std::uint32_t serverId) {
  // The server may have closed it already; that answer is an error we ignore.
  call("CloseNotification", g_variant_new("(u)", serverId), nullptr,
       [](GVariant*, const GError*) {});
}

void DesktopNotificationCenter::add(const NotificationRequest& request,
                                    std::function<void(std::string)> done) {
  const auto ticket = nextTicket_++;
  // It takes the place of one with its identifier still on its way, which
  // is then never shown (or closed as soon as the server has numbered it).
  std::erase_if(entries_,
                [&](const Entry& entry) { return entry.identifier == request.identifier; });
  entries_.push_back({request.identifier, ticket, request.userInfo, !request.soundPath.empty()});
  postWhileAlive(loop_, alive_, [this, ticket, request, done = std::move(done)] {
    present(ticket, request, done);
  });
}

std::vector<DesktopNotificationCenter::Entry>::iterator DesktopNotificationCenter::findTicket(
    std::uint64_t ticket) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [ticket](const Entry& entry) { return entry.ticket == ticket; });
}

void DesktopNotificationCenter::present(std::uint64_t ticket, const NotificationRequest& request,
                                        std::function<void(std::string)> done) {
  if (findTicket(ticket) == entries_.end()) {
    if (done) done("");  // removed before it was shown
    return;
  }
  const bool hasSound = !request.soundPath.empty();
  int options = presentBanner | presentBadge | presentSound;
  if (presentationOptions && isAppActive && isAppActive()) {
    options = presentationOptions(request.userInfo, hasSound);
  }
  if ((options & presentBanner) == 0) {
    // Not shown while our window is in front. It still counts as added
    // when there is a server that would have shown it.
    if (auto entry = findTicket(ticket); entry != entries_.end()) entries_.erase(entry);
    call("GetServerInformation", nullptr, "(ssss)",
         [done = std::move(done)](GVariant*, const GError* error) {
           if (done) done(error ? describe(error) : std::string());
         });
    return;
  }
  const bool playSound = hasSound && (options & presentSound) != 0;
  // The body is markup for servers that say so; ours is plain text.
  call("GetCapabilities", nullptr, "(as)",
       [this, ticket, request, playSound, done = std::move(done)](GVariant* result,
                                                                  const GError* error) {
         if (error) {
           if (auto entry = findTicket(ticket); entry != entries_.end()) entries_.erase(entry);
           if (done) done(describe(error));
           return;
         }
         notify(ticket, request, playSound, hasCapability(result, "body-markup"), done);
       });
}

void DesktopNotificationCenter::notify(std::uint64_t ticket, const NotificationRequest& request,
                                       bool playSound, bool markup,
                                       std::function<void(std::string)> done) {
  if (findTicket(ticket) == entries_.end()) {
    if (done) done("");
    return;
  }
  // A notification with the identifier of one still on screen takes its place.
  const std::uint32_t replaces = ledger_.numberOf(request.identifier).value_or(0);
  GUnique<GVariantBuilder> hints(g_variant_builder_new(G_VARIANT_TYPE_VARDICT));
  g_variant_builder_add(hints.get(), "{sv}", "desktop-entry", g_variant_new_string(kAppId));
  if (playSound) {
    const auto path = validText(request.soundPath);
    g_variant_builder_add(hints.get(), "{sv}", "sound-file", g_variant_new_string(path.c_str()));
  }
  // Without a sound of its own, a notification stays silent rather than
  // getting the server's default sound.
  g_variant_builder_add(hints.get(), "{sv}", "suppress-sound", g_variant_new_boolean(!playSound));
  const auto title = validText(request.title);
  const auto body = markup ? escapedMarkup(validText(request.body)) : validText(request.body);
  const char* actions[] = {kDefaultAction, kOpenLabel, nullptr};
  GVariant* parameters =
      g_variant_new("(susss^as@a{sv}i)", kAppName, replaces, kAppId, title.c_str(), body.c_str(),
                    actions, g_variant_builder_end(hints.get()), -1);
  call("Notify", parameters, "(u)",
       [this, ticket, done = std::move(done)](GVariant* result, const GError* error) {
         shown(ticket, result, error, done);
       });
}

void DesktopNotificationCenter::shown(std::uint64_t ticket, GVariant* result, const GError* error,
                                      const std::function<void(std::string)>& done) {
  auto entry = findTicket(ticket);
  if (error) {
    if (entry != entries_.end()) entries_.erase(entry);
    if (done) done(describe(error));
    return;
  }
  guint32 id = 0;
  g_variant_get(result, "(u)", &id);
  if (entry == entries_.end()) {
    closeOnServer(id);  // removed while the server was showing it
  } else {
    ledger_.shown({id, entry->identifier, entry->userInfo, entry->hasSound});
    entries_.erase(entry);
  }
  if (done) done("");
}

// The server's state in the integers of NotificationSettings:
//   authorization  2 (authorized) when a server answers, 1 (denied) when none
//                  does: the desktop has no permission of its own to ask for.
//   alert          2 (enabled) when a server answers: every server shows at
//                  least the title; 1 (disabled) without one.
//   sound          2 when the server reports the "sound" capability (it plays
//                  the "sound-file" hint), otherwise 1.
//   badge          always 0 (not supported): notification servers show no
//                  badge, and the launcher's count is a separate signal with
//                  no way to learn whether any launcher listens.
//   center         2 when the server reports "persistence" (it keeps
//                  notifications in a list after their banner), otherwise 1.
void DesktopNotificationCenter::settings(std::function<void(NotificationSettings)> done) {
  call("GetCapabilities", nullptr, "(as)",
       [done = std::move(done)](GVariant* result, const GError* error) {
         NotificationSettings settings;
         settings.authorization = error ? 1 : 2;
         settings.alert = error ? 1 : 2;
         settings.sound = !error && hasCapability(result, "sound") ? 2 : 1;
         settings.badge = 0;
         settings.center = !error && hasCapability(result, "persistence") ? 2 : 1;
         if (done) done(settings);
       });
}

}  // namespace brevalo::gtk
