// A click on one of our notifications in a real notification server: dunst,
// which can click a shown notification on request (`dunstctl action`). Runs
// only on the bus set up by tests/integration/with_notifications.sh:
//
//   with_notifications.sh --dunst integration_tests
//       --gtest_filter='NotificationCenterOnDunst.*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "main_loop_wait.h"
#include "platform/gtk/glib_main_loop.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/notification_center.h"

namespace {

using brevalo::DeliveredNotification;
using brevalo::Json;
using brevalo::NotificationSettings;
using brevalo::gtk::adoptGRef;
using brevalo::gtk::adoptGUnique;
using brevalo::gtk::DesktopNotificationCenter;
using brevalo::gtk::GlibMainLoop;
using brevalo::gtk::GOut;
using brevalo::gtk::GRef;
using brevalo::test::runMainLoopUntil;

// How many notifications dunst shows now, or nothing when it cannot say.
std::optional<unsigned> shownByDunst(GDBusConnection* bus) {
  GOut<GError> error;
  auto reply = adoptGUnique(g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.dunstproject.cmd0", "displayedLength"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) {
    ADD_FAILURE() << "dunst did not answer: " << error->message;
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  auto value = adoptGUnique(boxed);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

// Runs `dunstctl ARGS...` on our bus (the environment is inherited) and
// returns its error output, empty when it succeeded.
std::string dunstctl(std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("dunstctl")};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GOut<GError> error;
  GOut<char> errorOutput;
  int status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    errorOutput.out(), &status, error.out())) {
    return std::string("cannot run dunstctl: ") + error->message;
  }
  GOut<GError> exitError;
  if (!g_spawn_check_wait_status(status, exitError.out())) {
    return std::string(exitError->message) + ": " + (errorOutput ? errorOutput.get() : "");
  }
  return "";
}

class NotificationCenterOnDunst : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* offered = std::getenv("BREVALO_NOTIFICATION_SERVER");
    if (!offered || std::string(offered) != "dunst") {
      GTEST_SKIP() << "needs with_notifications.sh --dunst";
    }
    GOut<GError> error;
    bus_ = adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(bus_) << error->message;
    center_.onOpen = [this](const Json& userInfo, const std::string&) {
      opened_.push_back(userInfo.dump());
    };
  }

  GlibMainLoop loop_;
  DesktopNotificationCenter center_{loop_};
  GRef<GDBusConnection> bus_;
  std::vector<std::string> opened_;  // onOpen user infos
};

TEST_F(NotificationCenterOnDunst, SettingsSayNoSoundWithoutTheSoundCapability) {
  std::optional<NotificationSettings> settings;
  center_.settings([&](NotificationSettings s) { settings = s; });
  ASSERT_TRUE(runMainLoopUntil([&] { return settings.has_value(); }));
  EXPECT_EQ(settings->authorization, 2);
  EXPECT_EQ(settings->alert, 2);
  EXPECT_EQ(settings->sound, 1);
}

TEST_F(NotificationCenterOnDunst, ClickingTheNotificationOpensItsTarget) {
  const Json userInfo{{"service", "paket"}, {"path", "/"}};
  std::optional<std::string> added;
  center_.add({"tiklama", "Brevalo bildirim testi", "Tıklanacak bildirim", "", userInfo},
              [&](std::string error) { added = std::move(error); });
  ASSERT_TRUE(runMainLoopUntil([&] { return added.has_value(); }));
  ASSERT_EQ(*added, "");

  std::optional<std::vector<std::string>> delivered;
  center_.delivered([&](std::vector<DeliveredNotification> list) {
    delivered.emplace();
    for (const auto& n : list) delivered->push_back(n.identifier);
  });
  ASSERT_TRUE(runMainLoopUntil([&] { return delivered.has_value(); }));
  EXPECT_EQ(*delivered, std::vector<std::string>{"tiklama"});

  // dunst takes a notification first and shows it on its next pass; only a
  // shown one can be clicked. Bounded poll, each step a call to dunst.
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  std::optional<unsigned> shown;
  while ((shown = shownByDunst(bus_.get())) && *shown == 0 && g_get_monotonic_time() < deadline) {
  }
  ASSERT_EQ(shown, std::optional<unsigned>{1u}) << "dunst does not show the notification";

  EXPECT_EQ(dunstctl({"action", "0"}), "");
  ASSERT_TRUE(runMainLoopUntil([&] { return !opened_.empty(); })) << "the click did not arrive";
  EXPECT_EQ(opened_, std::vector<std::string>{userInfo.dump()});
}

}  // namespace
