#pragma once

#include <gio/gio.h>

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
// the order they were made. Without a reachable Secret Service, when the
// keyring stays locked, or when the service does not answer before D-Bus
// gives up on it, a call is `failed`; nothing is ever written anywhere else.
//
// Destroying the vault drops its pending calls: their `done` never runs.
class SecretVault final : public SecretStore {
 public:
  SecretVault();
  ~SecretVault() override;
  SecretVault(const SecretVault&) = delete;
  SecretVault& operator=(const SecretVault&) = delete;

  void read(std::function<void(SecretStatus, std::string blob)> done) override;
  void write(std::string blob, std::function<void(bool written)> done) override;
  void keepAside(std::string blob, std::string account,
                 std::function<void(bool written)> done) override;
  // True while libsecret shows the keyring's unlock prompt for our call.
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

  // Cancelled when the vault goes, so that the completions still on their
  // way free their operation and touch nothing else.
  GRef<GCancellable> cancellable_;
  std::deque<std::unique_ptr<Operation>> waiting_;
  bool running_ = false;
  std::set<std::pair<std::uint32_t, int>> loggedFailures_;
};

}  // namespace brevalo::gtk
