#pragma once

// Runs one secret store call to completion on the GLib main loop, so a test
// reads like the synchronous calls it means. Each helper also checks that
// `done` ran later, never inside the call itself, and at most once.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "main_loop_wait.h"
#include "platform/secret_store.h"

namespace brevalo::test {

struct VaultRead {
  SecretStatus status = SecretStatus::failed;
  std::string blob;
};

namespace detail {

template <typename Outcome>
struct PendingCall {
  bool returned = false;  // the call has returned to its caller
  int answers = 0;
  Outcome outcome{};

  void answer(Outcome value) {
    EXPECT_TRUE(returned) << "done ran inside the call";
    EXPECT_EQ(++answers, 1) << "done ran more than once";
    outcome = std::move(value);
  }
};

// `start` makes the call with the `done` it is given; the state is shared
// with `done`, so an answer after the wait gave up writes nowhere stale.
template <typename Outcome, typename Start>
Outcome runCall(const char* what, Start start, Outcome ifUnanswered,
                std::chrono::milliseconds limit) {
  auto call = std::make_shared<PendingCall<Outcome>>();
  start(call);
  call->returned = true;
  if (!runMainLoopUntil([&] { return call->answers > 0; }, limit)) {
    ADD_FAILURE() << "the " << what << " did not finish in " << limit.count() << " ms";
    return ifUnanswered;
  }
  return call->outcome;
}

}  // namespace detail

inline VaultRead readVault(SecretStore& store,
                           std::chrono::milliseconds limit = kMainLoopWaitLimit) {
  return detail::runCall<VaultRead>(
      "read",
      [&](auto call) {
        store.read([call](SecretStatus status, std::string blob) {
          call->answer({status, std::move(blob)});
        });
      },
      {}, limit);
}

inline bool writeVault(SecretStore& store, std::string blob,
                       std::chrono::milliseconds limit = kMainLoopWaitLimit) {
  return detail::runCall<bool>(
      "write",
      [&](auto call) {
        store.write(std::move(blob), [call](bool written) { call->answer(written); });
      },
      false, limit);
}

inline bool keepAsideInVault(SecretStore& store, std::string blob, std::string account,
                             std::chrono::milliseconds limit = kMainLoopWaitLimit) {
  return detail::runCall<bool>(
      "keep-aside",
      [&](auto call) {
        store.keepAside(std::move(blob), std::move(account),
                        [call](bool written) { call->answer(written); });
      },
      false, limit);
}

}  // namespace brevalo::test
