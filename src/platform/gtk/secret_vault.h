#pragma once

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/gtk/gobject_ptr.h"
#include "platform/secret_store.h"

namespace brevalo::gtk {

// The saved sessions in the desktop's Secret Service (gnome-keyring, KWallet,
// KeePassXC, …): one item with the attributes service =
// "com.brevalo.mac.sessions" and account = "services", labelled
// "Brevalo oturumları", in the default collection. Items with these two
// attributes are ours whatever schema name they carry, so one made by hand
// with `secret-tool store` is found and updated like our own. Kept-aside
// copies carry the same service under another account, so the exact
// attribute match of our searches never finds them.
//
// Every call talks to the service through libsecret's asynchronous API on
// the default main context. Calls wait in a queue and run one at a time, in
// the order they were made. One connection and one transfer session serve
// the vault's whole life; when the service refuses to open one, or loses
// the one it gave (a restarted daemon), it is opened once more.
//
// A search the service holds past `replyTimeout` while one of its
// collections is locked waits for the user (KeePassXC answers only once its
// database is unlocked): the call stays pending, `awaitingUser` is true, and
// the search runs again as soon as the service announces a changed
// collection. Without a reachable Secret Service, when the keyring stays
// locked after its prompt, or when an unlocked service does not answer, a
// call is `failed`; nothing is ever written anywhere else.
//
// Destroying the vault drops its pending calls: their `done` never runs.
class SecretVault final : public SecretStore {
 public:
  // D-Bus's own reply time-out; tests shorten it.
  static constexpr std::chrono::milliseconds kReplyTimeout{25000};

  explicit SecretVault(std::chrono::milliseconds replyTimeout = kReplyTimeout);
  ~SecretVault() override;
  SecretVault(const SecretVault&) = delete;
  SecretVault& operator=(const SecretVault&) = delete;

  void read(std::function<void(SecretStatus, std::string blob)> done) override;
  void write(std::string blob, std::function<void(bool written)> done) override;
  void keepAside(std::string blob, std::string account,
                 std::function<void(bool written)> done) override;
  // True while libsecret shows the keyring's unlock prompt for our call, or
  // while a held search waits for a locked collection to open.
  bool awaitingUser() const override;

 private:
  // One call from the moment it is made until its `done` has run. While it
  // talks to the service, the pending libsecret call owns it.
  struct Operation;

  void enqueue(std::unique_ptr<Operation> operation);
  void startNext();
  // Ends the running call: logs a failure the first time its kind is seen,
  // starts the next call, then runs `done`.
  void finish(std::unique_ptr<Operation> operation, SecretStatus status, std::string blob);
  // Listens for the service's announcements of a changed collection, which
  // end a wait for the user.
  void watchCollections(GDBusConnection* connection);
  void stopWatching();
  // Drops the kept service when it is `service`, so the next call opens one.
  void forgetService(SecretService* service);
  static void onCollectionSignal(GDBusConnection*, const char*, const char*, const char*,
                                 const char*, GVariant*, gpointer data);

  // Cancelled when the vault goes, so that the completions still on their
  // way free their operation and touch nothing else.
  GRef<GCancellable> cancellable_;
  std::chrono::milliseconds replyTimeout_;
  // The service proxy and its transfer session, once opened.
  GRef<SecretService> service_;
  // While a held search waits for the user: the subscriptions, whether a
  // collection changed since they began, and the call parked until it does.
  GRef<GDBusConnection> watchedBus_;
  guint collectionChanged_ = 0;
  guint lockChanged_ = 0;
  bool collectionSignalled_ = false;
  std::unique_ptr<Operation> parked_;
  std::deque<std::unique_ptr<Operation>> waiting_;
  bool running_ = false;
  std::set<std::pair<std::uint32_t, int>> loggedFailures_;
};

}  // namespace brevalo::gtk
