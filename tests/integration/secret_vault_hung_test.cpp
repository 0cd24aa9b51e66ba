// The vault against a Secret Service that owns its bus name and never
// answers. It runs on the bare private bus of
//
//   with_keyring.sh --hung-secret-service integration_tests
//       --gtest_filter='SecretVaultHungService.*'
//
// where this test itself plays the silent service. Every call must fail once
// D-Bus gives up on the reply while the main loop keeps running; a blocking
// call would freeze it for the whole wait. A caller's own D-Bus timeout is
// 25 s per unanswered call; the private bus here gives up after a few
// seconds instead (BREVALO_BUS_REPLY_TIMEOUT_MS) and answers with an error,
// which reaches the vault the same way: as a failed call.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/secret_vault.h"

namespace {

using brevalo::SecretStatus;
using brevalo::gtk::adoptGRef;
using brevalo::gtk::GOut;
using brevalo::gtk::GRef;
using brevalo::test::runMainLoopUntil;
using Clock = std::chrono::steady_clock;

constexpr char kSecretServiceName[] = "org.freedesktop.secrets";

// How many times the main loop has run a 10 ms timer, and the longest time
// between two of them: how long the loop was kept from running anything.
class LoopMeter {
 public:
  LoopMeter() : last_(Clock::now()), source_(g_timeout_add(10, onTick, this)) {}
  ~LoopMeter() { g_source_remove(source_); }
  LoopMeter(const LoopMeter&) = delete;
  LoopMeter& operator=(const LoopMeter&) = delete;

  // Read on GDBus's worker thread too.
  int ticks() const { return ticks_->load(); }
  std::shared_ptr<const std::atomic<int>> tickCounter() const { return ticks_; }

  std::chrono::milliseconds longestStall() const {
    auto sinceLast = Clock::now() - last_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, sinceLast));
  }

 private:
  static gboolean onTick(gpointer data) {
    auto* self = static_cast<LoopMeter*>(data);
    auto now = Clock::now();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    ++*self->ticks_;
    return G_SOURCE_CONTINUE;
  }

  std::shared_ptr<std::atomic<int>> ticks_ = std::make_shared<std::atomic<int>>(0);
  Clock::time_point last_;
  Clock::duration longest_{};
  guint source_;
};

// Owns org.freedesktop.secrets on a connection of its own and drops every
// method call sent to it, so the caller never gets a reply (GDBus would
// otherwise answer an unknown method with an error at once). For each call
// dropped it notes the main loop's tick count at that moment.
class SilentSecretService {
 public:
  explicit SilentSecretService(const LoopMeter& meter) {
    drops_->ticks = meter.tickCounter();
    g_dbus_connection_new_for_address(
        address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, onConnected, this);
    runMainLoopUntil([this] { return connected_; });
    if (!connection_) return;
    // The filter may still be running on GDBus's worker thread after it is
    // removed, so it holds a counter of its own, released by GDBus.
    filter_ = g_dbus_connection_add_filter(
        connection_.get(), dropMethodCalls, new std::shared_ptr<Drops>(drops_),
        [](gpointer drops) { delete static_cast<std::shared_ptr<Drops>*>(drops); });
    owner_ = g_bus_own_name_on_connection(connection_.get(), kSecretServiceName,
                                          G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onAcquired, onLost,
                                          this, nullptr);
    runMainLoopUntil([this] { return named_ || lost_; });
  }
  ~SilentSecretService() {
    if (owner_) g_bus_unown_name(owner_);
    if (filter_) g_dbus_connection_remove_filter(connection_.get(), filter_);
  }
  SilentSecretService(const SilentSecretService&) = delete;
  SilentSecretService& operator=(const SilentSecretService&) = delete;

  bool ownsTheName() const { return named_ && !lost_; }
  // The main loop's tick count at each call dropped, in order.
  std::vector<int> ticksAtDrops() const {
    std::lock_guard lock(drops_->mutex);
    return drops_->ticksAt;
  }

 private:
  struct Drops {
    std::shared_ptr<const std::atomic<int>> ticks;
    std::mutex mutex;
    std::vector<int> ticksAt;
  };

  static std::string address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
  }
  static void onConnected(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SilentSecretService*>(data);
    GOut<GError> error;
    self->connection_ = adoptGRef(g_dbus_connection_new_for_address_finish(result, error.out()));
    if (error) ADD_FAILURE() << "cannot reach the private bus: " << error->message;
    self->connected_ = true;
  }
  static void onAcquired(GDBusConnection*, const char*, gpointer data) {
    static_cast<SilentSecretService*>(data)->named_ = true;
  }
  static void onLost(GDBusConnection*, const char*, gpointer data) {
    static_cast<SilentSecretService*>(data)->lost_ = true;
  }
  // Runs on GDBus's own worker thread, hence the lock.
  static GDBusMessage* dropMethodCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                       gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    Drops& drops = **static_cast<std::shared_ptr<Drops>*>(data);
    {
      std::lock_guard lock(drops.mutex);
      drops.ticksAt.push_back(drops.ticks->load());
    }
    g_object_unref(message);
    return nullptr;
  }

  GRef<GDBusConnection> connection_;
  bool connected_ = false;
  bool named_ = false;
  bool lost_ = false;
  guint filter_ = 0;
  guint owner_ = 0;
  std::shared_ptr<Drops> drops_ = std::make_shared<Drops>();
};

TEST(SecretVaultHungService, EveryCallFailsWhileTheMainLoopRuns) {
  const char* offered = std::getenv("BREVALO_SECRET_SERVICE");
  if (!offered || std::string(offered) != "hung") {
    GTEST_SKIP() << "needs the bare bus of with_keyring.sh --hung-secret-service";
  }
  LoopMeter meter;
  SilentSecretService service(meter);
  ASSERT_TRUE(service.ownsTheName());

  struct Outcome {
    std::string call;
    std::string result;
    double seconds;
    int ticks;
  };
  std::vector<Outcome> outcomes;
  const auto began = Clock::now();
  auto record = [&](const char* call, const char* result) {
    std::chrono::duration<double> took = Clock::now() - began;
    outcomes.push_back({call, result, took.count(), meter.ticks()});
  };

  brevalo::gtk::SecretVault vault;
  vault.read([&](SecretStatus status, std::string) {
    record("read", status == SecretStatus::failed ? "failed" : "not failed");
  });
  vault.write("{}", [&](bool written) { record("write", written ? "written" : "false"); });
  vault.keepAside("{}", "services.broken-20261216T133000Z",
                  [&](bool written) { record("keepAside", written ? "written" : "false"); });
  // Each call waits for the bus to give up on one reply or two; the limit
  // only keeps a broken vault from hanging the run.
  ASSERT_TRUE(runMainLoopUntil([&] { return outcomes.size() == 3; }, std::chrono::minutes(3)));
  const auto stall = meter.longestStall();
  const std::vector<int> drops = service.ticksAtDrops();

  for (const Outcome& o : outcomes) {
    std::printf("%s: %s after %.1f s (main loop tick %d)\n", o.call.c_str(), o.result.c_str(),
                o.seconds, o.ticks);
  }
  std::printf("unanswered calls to the service: %zu, at main loop ticks", drops.size());
  for (int tick : drops) std::printf(" %d", tick);
  std::printf("\nlongest main-loop stall: %lld ms\n", static_cast<long long>(stall.count()));

  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].call + " " + outcomes[0].result, "read failed");
  EXPECT_EQ(outcomes[1].call + " " + outcomes[1].result, "write false");
  EXPECT_EQ(outcomes[2].call + " " + outcomes[2].result, "keepAside false");
  // Proof that the calls reached the silent service rather than failing
  // for some other reason before it.
  ASSERT_FALSE(drops.empty());
  // The loop ran while each call waited. The vault sends one call at a
  // time and each waits for the bus to give up on it, so between one dropped
  // call and the next (and after the last, until the last failure) the 10 ms
  // timer fired many times: a few hundred in a wait of seconds. A blocking
  // call keeps the loop from running at all until the bus gives up, so the
  // count would not move between it and the call after it.
  for (std::size_t i = 0; i < drops.size(); ++i) {
    const int next = i + 1 < drops.size() ? drops[i + 1] : outcomes.back().ticks;
    EXPECT_GE(next - drops[i], 20) << "the main loop hardly ran while unanswered call " << i + 1
                                   << " of " << drops.size() << " waited";
  }
}

}  // namespace
