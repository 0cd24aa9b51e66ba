#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/notification_ledger.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/main_loop.h"
#include "platform/notifications.h"

namespace brevalo::gtk {

// The desktop's notification server (org.freedesktop.Notifications on the
// session bus: GNOME Shell, KDE Plasma, notification-daemon, dunst, …).
//
// Every exchange with the server is an asynchronous D-Bus call, so a server
// that is missing, crashing or slow to start never holds up the main loop;
// its answer, or the error, reaches the completion later. libnotify is not
// used: its show, close and capability calls wait for the server's reply
// inside the call (up to 25 s when the bus is still starting a server).
//
// The server has no list of "our" notifications, so this class keeps one:
// every notification shown, in showing order, until the server reports it
// closed (expired, dismissed, clicked) or the program removes it. A
// notification with the identifier of one still listed replaces it. With a
// preferences store the list outlives the run (see NotificationLedger): a
// later run opens a click on a notification an earlier one showed, and
// removes it, as long as the same server still shows it.
class DesktopNotificationCenter final : public NotificationCenter {
 public:
  explicit DesktopNotificationCenter(MainLoop& loop, Preferences* store = nullptr);
  ~DesktopNotificationCenter() override;
  DesktopNotificationCenter(const DesktopNotificationCenter&) = delete;
  DesktopNotificationCenter& operator=(const DesktopNotificationCenter&) = delete;

  // Whether one of our windows is the active window now.
  std::function<bool()> isAppActive;
  // While a window of ours is active, a notification is shown only with the
  // options this returns (PresentationOption bits): without presentBanner
  // it is not shown, without presentSound it is shown silently.
  std::function<int(const Json& userInfo, bool hasSound)> presentationOptions;
  // The user clicked a notification we showed. `activationToken` is what
  // the server handed over with the click to let our window take the focus
  // (its ActivationToken signal); empty when it sent none.
  std::function<void(const Json& userInfo, const std::string& activationToken)> onOpen;

  void requestAuthorization(std::function<void(bool granted, std::string error)> done) override;
  void delivered(std::function<void(std::vector<DeliveredNotification>)> done) override;
  void remove(const std::vector<std::string>& identifiers) override;
  void add(const NotificationRequest& request,
           std::function<void(std::string error)> done) override;
  void settings(std::function<void(NotificationSettings)> done) override;

 private:
  // A notification of ours on its way to the server, until the server has
  // numbered it; from then on it is in `ledger_`.
  struct Entry {
    std::string identifier;
    std::uint64_t ticket = 0;
    Json userInfo;
    bool hasSound = false;
  };
  // The reply of a method call: `result` on success, otherwise `error`.
  using Reply = std::function<void(GVariant* result, const GError* error)>;

  void connected(GAsyncResult* result);
  void subscribe();
  void call(const char* method, GVariant* parameters, const char* replyType, Reply reply);
  void present(std::uint64_t ticket, const NotificationRequest& request,
               std::function<void(std::string)> done);
  void notify(std::uint64_t ticket, const NotificationRequest& request, bool playSound, bool markup,
              std::function<void(std::string)> done);
  void shown(std::uint64_t ticket, GVariant* result, const GError* error,
             const std::function<void(std::string)>& done);
  void closeOnServer(std::uint32_t serverId);
  void signalled(const std::string& sender, const char* member, GVariant* parameters);
  void ownerIs(const std::string& owner);
  std::vector<Entry>::iterator findTicket(std::uint64_t ticket);

  MainLoop& loop_;
  // Callbacks hold a weak copy and do nothing once the center is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  GRef<GCancellable> cancellable_;
  GRef<GDBusConnection> bus_;
  GUnique<GError> busError_;                    // set when there is no session bus
  std::vector<std::function<void()>> waiting_;  // calls made before the bus was there
  std::vector<guint> subscriptions_;
  std::string serverOwner_;  // unique bus name of the server, empty while there is none
  struct OwnerQuery {
    std::weak_ptr<int> life;
    DesktopNotificationCenter* center;
  };
  std::vector<Entry> entries_;
  NotificationLedger ledger_;
  std::uint64_t nextTicket_ = 1;
  // The last ActivationToken signal: the notification's number and the token.
  std::uint32_t tokenFor_ = 0;
  std::string token_;
};

}  // namespace brevalo::gtk
