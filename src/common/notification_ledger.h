#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/preferences.h"

namespace brevalo {

// A notification the desktop's notification server shows for us, under the
// number the server gave it.
struct LedgerEntry {
  std::uint32_t serverId = 0;
  std::string identifier;
  Json userInfo = Json::object();
  bool hasSound = false;
  bool operator==(const LedgerEntry&) const = default;
};

// The notifications a notification server shows for us, in showing order,
// kept in the preferences store so that a later run of the program can still
// open a clicked one and remove those of a service.
//
// A number means something only to the server that gave it: a server that
// starts again numbers from 1, and the same number then names somebody
// else's notification. So the list belongs to one server, named by an
// identity no other server ever has (the backend uses the bus's own id with
// the server's unique connection name, neither of which is reused), and
// the list of any other server is dropped.
class NotificationLedger {
 public:
  static constexpr const char* kKey = "shownNotifications";
  // A close the program did not see (it was not running) leaves an entry
  // behind; the oldest go once there are this many.
  static constexpr std::size_t kLimit = 200;

  // Without a store, nothing outlives the run.
  explicit NotificationLedger(Preferences* store) : store_(store) {}

  // The server that now owns the notification name; empty while none does.
  // A different server than before takes the list along with it. The first
  // server learnt of takes back what an earlier run kept for it, placed
  // before what this run has shown already.
  void serverChanged(const std::string& server);
  const std::string& server() const { return server_; }

  // The server took a notification under `entry.serverId`. It replaces one
  // with that number or with the same identifier.
  void shown(LedgerEntry entry);
  // The server closed (expired, dismissed, clicked) the notification.
  void closed(std::uint32_t serverId);
  // The user info of our notification with that number; nothing for a
  // number that is not ours.
  std::optional<Json> find(std::uint32_t serverId) const;
  // The notification of ours on screen with that identifier, if any.
  std::optional<std::uint32_t> numberOf(const std::string& identifier) const;
  // Forgets the notifications with these identifiers and returns their
  // numbers, for the server to close them.
  std::vector<std::uint32_t> remove(const std::vector<std::string>& identifiers);

  const std::vector<LedgerEntry>& entries() const { return entries_; }

 private:
  std::vector<LedgerEntry> stored(const std::string& server) const;
  void save();

  Preferences* store_;
  std::string server_;
  bool restored_ = false;
  std::vector<LedgerEntry> entries_;
};

}  // namespace brevalo
