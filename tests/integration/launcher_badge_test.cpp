// The launcher badge as a launcher on the session bus receives it. Runs only
// on a private bus set up by tests/integration/with_notifications.sh:
//
//   with_notifications.sh --without-server integration_tests
//       --gtest_filter='LauncherBadgeOnBus.*'

#include "platform/gtk/launcher_badge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"

namespace {

using brevalo::gtk::adoptGRef;
using brevalo::gtk::GOut;
using brevalo::gtk::GRef;
using brevalo::test::runMainLoopUntil;

constexpr char kAppId[] = "com.brevalo.Brevalo";
constexpr char kAppUri[] = "application://com.brevalo.Brevalo.desktop";

// A launcher of its own on the bus: a separate connection that records
// every launcher-entry update, as (object path, printed parameters).
class Launcher {
 public:
  explicit Launcher(const char* address) {
    GOut<GError> error;
    bus_ = adoptGRef(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus_) {
      ADD_FAILURE() << "cannot connect to the bus: " << error->message;
      return;
    }
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* path, const char*, const char*,
           GVariant* parameters, gpointer self) {
          auto printed = brevalo::gtk::adoptGUnique(g_variant_print(parameters, TRUE));
          static_cast<Launcher*>(self)->updates.emplace_back(path, printed.get());
        },
        this, nullptr);
    // The bus handles the match rule before it answers a later call, so
    // once this returns no update sent afterwards can be missed.
    auto id = brevalo::gtk::adoptGUnique(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!id) {
      ADD_FAILURE() << "the bus did not answer: " << error->message;
    }
  }
  ~Launcher() {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  std::vector<std::pair<std::string, std::string>> updates;

 private:
  GRef<GDBusConnection> bus_;
  guint subscription_ = 0;
};

class LauncherBadgeOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // with_notifications.sh exports this, on a bus of its own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!std::getenv("BREVALO_NOTIFICATION_SERVER") || !address) {
      GTEST_SKIP() << "needs the private bus of with_notifications.sh";
    }
    GOut<GError> error;
    app_ = adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(app_) << error->message;
    launcher_.emplace(address);
  }

  GRef<GDBusConnection> app_;
  std::optional<Launcher> launcher_;
};

TEST_F(LauncherBadgeOnBus, ShowsTheCountThenHidesTheBadge) {
  const std::string path = brevalo::gtk::launcherEntryPath(kAppUri);
  const std::string uri = std::string("'") + kAppUri + "'";
  const std::vector<std::pair<std::optional<long long>, std::string>> steps{
      {7, "(" + uri + ", {'count': <int64 7>, 'count-visible': <true>})"},
      {std::nullopt, "(" + uri + ", {'count': <int64 0>, 'count-visible': <false>})"},
  };
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [count, parameters] : steps) {
    brevalo::gtk::emitLauncherBadge(app_.get(), kAppId, count);
    expected.emplace_back(path, parameters);
    EXPECT_TRUE(runMainLoopUntil([&] { return launcher_->updates.size() >= expected.size(); }))
        << "no update reached the launcher";
  }
  EXPECT_EQ(launcher_->updates, expected);
}

// Every launcher on the bus hears each update: the same badge shown again
// sends none. Updates arrive in the order sent, so a repeat sent in error
// would show up before the next change.
TEST_F(LauncherBadgeOnBus, TheSameBadgeShownAgainSendsNothing) {
  const std::string uri = std::string("'") + kAppUri + "'";
  const std::string shown = "(" + uri + ", {'count': <int64 7>, 'count-visible': <true>})";
  const std::string hidden = "(" + uri + ", {'count': <int64 0>, 'count-visible': <false>})";
  brevalo::gtk::LauncherBadge badge(kAppId);
  const std::vector<std::optional<long long>> counts{7, 7, std::nullopt, std::nullopt, 7};
  for (const auto& count : counts) badge.show(app_.get(), count);

  EXPECT_TRUE(runMainLoopUntil([&] { return launcher_->updates.size() >= 3; }))
      << "no update reached the launcher";
  std::vector<std::string> received;
  for (const auto& [path, parameters] : launcher_->updates) received.push_back(parameters);
  EXPECT_EQ(received, (std::vector<std::string>{shown, hidden, shown}));
}

}  // namespace
