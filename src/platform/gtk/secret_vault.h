#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "platform/secret_store.h"

namespace brevalo::gtk {

// The saved sessions in the desktop's Secret Service (gnome-keyring, KWallet,
// KeePassXC, …): one item with the attributes service =
// "com.brevalo.mac.sessions" and account = "services", labelled
// "Brevalo oturumları", in the default collection. Items with these two
// attributes are ours whatever schema name they carry, so one made by hand
// with `secret-tool store` is found and updated like our own.
//
// Without a reachable Secret Service, or when the keyring stays locked,
// every call is `failed`; nothing is ever written anywhere else.
class SecretVault final : public SecretStore {
 public:
  SecretStatus read(std::string& blob) override;
  SecretStatus update(const std::string& blob) override;
  SecretStatus add(const std::string& blob) override;

 private:
  // Logs a failure the first time its kind (error domain and code) is seen
  // and answers `failed`. The message never holds the secret.
  SecretStatus fail(const char* action, std::uint32_t domain, int code, const std::string& message);

  std::set<std::pair<std::uint32_t, int>> loggedFailures_;
};

}  // namespace brevalo::gtk
