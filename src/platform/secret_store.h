#pragma once

#include <functional>
#include <string>

namespace brevalo {

// What a read of the secret store found.
enum class SecretStatus {
  ok,        // the item exists; its blob comes with it
  notFound,  // the store answered and holds no item of ours
  failed,    // the store could not be read: none on the bus, locked, refused, timed out
};

// One item of the desktop's secret store holding one opaque blob. Every call
// is asynchronous and never blocks the main loop: `done` runs exactly once,
// later, on the main loop. Calls are carried out in the order they are made.
// "No secret service" is a failure, never a plaintext file.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The blob of the item (empty unless `ok`).
  virtual void read(std::function<void(SecretStatus, std::string blob)> done) = 0;
  // Replaces the blob of the item, or creates the item when there is none.
  // `done(true)` only when the store has confirmed the write; a write that
  // did not happen, in full or in part, is `false`.
  virtual void write(std::string blob, std::function<void(bool written)> done) = 0;
  // Stores `blob` as a separate item beside ours, of the same kind but under
  // `account` instead of ours, so unreadable content is kept for the user
  // before our item is replaced. Our item is not touched.
  virtual void keepAside(std::string blob, std::string account,
                         std::function<void(bool written)> done) = 0;
  // Whether a call is waiting for the user to answer the store's own prompt
  // (the keyring asking for its password to unlock).
  virtual bool awaitingUser() const = 0;
};

}  // namespace brevalo
