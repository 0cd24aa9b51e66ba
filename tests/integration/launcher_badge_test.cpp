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

#include "bus_listener.h"
#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"

namespace {

using brevalo::gtk::adoptGRef;
using brevalo::gtk::GOut;
using brevalo::gtk::GRef;
using brevalo::test::BusListener;
using brevalo::test::runMainLoopUntil;

constexpr char kAppId[] = "com.brevalo.Brevalo";
constexpr char kAppUri[] = "application://com.brevalo.Brevalo.desktop";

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
    // A launcher of its own: every launcher-entry update, as (object path,
    // printed parameters).
    launcher_.emplace(address, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr);
  }

  GRef<GDBusConnection> app_;
  std::optional<BusListener> launcher_;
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
    EXPECT_TRUE(runMainLoopUntil([&] { return launcher_->heard.size() >= expected.size(); }))
        << "no update reached the launcher";
  }
  EXPECT_EQ(launcher_->heard, expected);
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

  EXPECT_TRUE(runMainLoopUntil([&] { return launcher_->heard.size() >= 3; }))
      << "no update reached the launcher";
  std::vector<std::string> received;
  for (const auto& [path, parameters] : launcher_->heard) received.push_back(parameters);
  EXPECT_EQ(received, (std::vector<std::string>{shown, hidden, shown}));
}

}  // namespace
