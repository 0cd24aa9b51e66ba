// The vault against a Secret Service that owns its bus name and never
// answers. It runs on the bare private bus of
//
//   with_keyring.sh --hung-secret-service integration_tests
//       --gtest_filter='SecretVaultHungService.*'
//
// where this test itself plays the silent service. Every call must fail once
// D-Bus gives up on the reply (about 25 s per unanswered call) while the main
// loop keeps running; a blocking call would freeze it for the whole wait.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Owns org.freedesktop.secrets on a connection of its own and drops every
// method call sent to it, so the caller never gets a reply (GDBus would
// otherwise answer an unknown method with an error at once).
class SilentSecretService {
 public:
  SilentSecretService() {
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
        connection_.get(), dropMethodCalls, new Counter(unanswered_),
        [](gpointer counter) { delete static_cast<Counter*>(counter); });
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
  int unansweredCalls() const { return unanswered_->load(); }

 private:
  using Counter = std::shared_ptr<std::atomic<int>>;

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
  // Runs on GDBus's own worker thread, hence the atomic counter.
  static GDBusMessage* dropMethodCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                       gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    ++**static_cast<Counter*>(data);
    g_object_unref(message);
    return nullptr;
  }

  GRef<GDBusConnection> connection_;
  bool connected_ = false;
  bool named_ = false;
  bool lost_ = false;
  guint filter_ = 0;
  guint owner_ = 0;
  Counter unanswered_ = std::make_shared<std::atomic<int>>(0);
};

// The longest time between two firings of a 10 ms timer: how long the main
// loop was kept from running anything.
class StallMeter {
 public:
  StallMeter() : last_(Clock::now()), source_(g_timeout_add(10, onTick, this)) {}
  ~StallMeter() { g_source_remove(source_); }
  StallMeter(const StallMeter&) = delete;
  StallMeter& operator=(const StallMeter&) = delete;

  std::chrono::milliseconds longest() const {
    auto sinceLast = Clock::now() - last_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(longest_, sinceLast));
  }

 private:
  static gboolean onTick(gpointer data) {
    auto* self = static_cast<StallMeter*>(data);
    auto now = Clock::now();
    self->longest_ = std::max(self->longest_, now - self->last_);
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  Clock::time_point last_;
  Clock::duration longest_{};
  guint source_;
};

TEST(SecretVaultHungService, EveryCallFailsWhileTheMainLoopRuns) {
  const char* offered = std::getenv("BREVALO_SECRET_SERVICE");
  if (!offered || std::string(offered) != "hung") {
    GTEST_SKIP() << "needs the bare bus of with_keyring.sh --hung-secret-service";
  }
  SilentSecretService service;
  ASSERT_TRUE(service.ownsTheName());

  struct Outcome {
    std::string call;
    std::string result;
    double seconds;
  };
  std::vector<Outcome> outcomes;
  const auto began = Clock::now();
  auto record = [&](const char* call, const char* result) {
    std::chrono::duration<double> took = Clock::now() - began;
    outcomes.push_back({call, result, took.count()});
  };

  StallMeter meter;
  brevalo::gtk::SecretVault vault;
  vault.read([&](SecretStatus status, std::string) {
    record("read", status == SecretStatus::failed ? "failed" : "not failed");
  });
  vault.write("{}", [&](bool written) { record("write", written ? "written" : "false"); });
  vault.keepAside("{}", "services.broken-20261216T133000Z",
                  [&](bool written) { record("keepAside", written ? "written" : "false"); });
  // Each call waits for D-Bus to give up on one reply or two; the limit only
  // keeps a broken vault from hanging the run.
  ASSERT_TRUE(runMainLoopUntil([&] { return outcomes.size() == 3; }, std::chrono::minutes(3)));
  const auto stall = meter.longest();

  for (const Outcome& o : outcomes) {
    std::printf("%s: %s after %.1f s\n", o.call.c_str(), o.result.c_str(), o.seconds);
  }
  std::printf("unanswered calls to the service: %d\n", service.unansweredCalls());
  std::printf("longest main-loop stall: %lld ms\n", static_cast<long long>(stall.count()));

  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].call + " " + outcomes[0].result, "read failed");
  EXPECT_EQ(outcomes[1].call + " " + outcomes[1].result, "write false");
  EXPECT_EQ(outcomes[2].call + " " + outcomes[2].result, "keepAside false");
  // Proof that the calls reached the silent service rather than failing
  // for some other reason before it.
  EXPECT_GT(service.unansweredCalls(), 0);
  // A blocking call would stall the loop for the whole 25 s D-Bus wait.
  EXPECT_LT(stall, std::chrono::seconds(5));
}

}  // namespace
