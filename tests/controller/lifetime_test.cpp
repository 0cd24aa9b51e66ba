// The controller going away while work it started is still under way: its
// tick stops, and nothing it handed to the platform reaches it afterwards.
// Under the sanitizer build a callback that still ran would be reported as a
// use after free.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fakes/fake_platform.h"
#include "shell/app_delegate.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

// Public: the cases of the table below drive it.
class ControllerLifetimeTest : public ::testing::Test {
 public:
  FakePlatform fake;
  std::unique_ptr<AppDelegate> app = std::make_unique<AppDelegate>(fake.platform, testSettings());

  static std::string origin() { return testSettings().serviceOrigin; }
  void launch() {
    app->applicationDidFinishLaunching();
    fake.loop.drain();
  }
  // A customer page with a feed is open for "esya", whose session is saved.
  void onCustomerPage() {
    launch();
    app->saved["esya"] = {{"token", "tok-e"}, {"workspace", origin() + "/ws/esya"}};
    app->service = "esya";
    app->endpoint = origin() + "/api/desktop/customer-notifications?service=esya";
    app->endpointService = "esya";
    app->workspace = origin() + "/ws/esya";
  }

  // What the user or the service could see of the controller's work.
  Json footprint() {
    auto& window = fake.window();
    return {{"requests", fake.http.sent.size()},
            {"preferences", fake.preferences.values},
            {"log", fake.log.lines},
            {"web", fake.web().loads},
            {"home", fake.home().loads},
            {"panels", window.panelsShown},
            {"alerts", window.alertsShown},
            {"removals", fake.notifications.removals.size()},
            {"added", fake.notifications.added.size()},
            {"authorizations", fake.notifications.authorizationRequests},
            {"registrations", fake.push.registrations},
            {"badge", fake.ui.badge.value_or(-1)},
            {"statusTitle", fake.ui.status->title}};
  }

  // Everything the platform still owes an answer for gets one: held vault
  // and cookie calls are carried out, requests answered with a success any
  // of them could act on, questions answered yes and the loop drained.
  void answerEverything() {
    while (fake.secrets.releaseOne()) {
    }
    while (fake.window().cookieStore.releaseOne()) {
    }
    const auto body = Json{
        {"workspace", origin() + "/ws/esya"},
        {"token", "tok-new"},
        {"removal_secret", "rm"},
        {"notifications",
         {{{"id", 1}}}}}.dump();
    for (const auto& pending : fake.http.sent)
      if (!pending->answered) fake.http.answer(pending, HttpResponse{200, {}, body});
    while (!fake.window().alerts.empty()) fake.window().answerAlert(0);
    fake.loop.drain();
  }
};

// One piece of work under way when the controller goes; `start` leaves it
// unfinished (posted work not yet run, a request not yet answered).
struct Pending {
  const char* name;
  std::function<void(ControllerLifetimeTest&)> start;
};

class PendingWorkTest : public ControllerLifetimeTest,
                        public ::testing::WithParamInterface<Pending> {
 protected:
  void SetUp() override { GetParam().start(*this); }
};

// The same work, left to finish while the controller lives, changes what
// the user sees: each case has something that could run.
TEST_P(PendingWorkTest, WhileTheControllerLivesItsAnswerActs) {
  const auto before = footprint();
  answerEverything();
  EXPECT_NE(footprint(), before);
}

TEST_P(PendingWorkTest, AfterTheControllerIsGoneItsAnswerDoesNothing) {
  const auto before = footprint();
  app.reset();
  answerEverything();
  EXPECT_EQ(footprint(), before);
  EXPECT_TRUE(fake.loop.idle());
}

INSTANTIATE_TEST_SUITE_P(
    Work, PendingWorkTest,
    ::testing::Values(
        Pending{"PostedWork",
                [](ControllerLifetimeTest& c) {
                  c.launch();
                  // Posts the registration with the push service.
                  c.app->handleNotificationAuthorization(true, "");
                }},
        Pending{"HttpRequest",
                [](ControllerLifetimeTest& c) {
                  c.onCustomerPage();
                  c.app->resumeSession("esya");
                }},
        Pending{"CookieRead",
                [](ControllerLifetimeTest& c) {
                  c.onCustomerPage();
                  c.fake.window().cookieStore.hold = true;
                  c.app->pollNotifications();  // reads the cookies before the feed request
                }},
        Pending{"CookieWrite",
                [](ControllerLifetimeTest& c) {
                  c.onCustomerPage();
                  c.app->resumeSession("esya");
                  c.fake.window().cookieStore.hold = true;
                  // The resume is confirmed; setting its cookie is held.
                  c.fake.http.answer(
                      c.fake.http.sent.back(),
                      HttpResponse{200, {}, Json{{"workspace", c.origin() + "/w"}}.dump()});
                  c.fake.loop.drain();
                }},
        Pending{"VaultReadAtLaunch",
                [](ControllerLifetimeTest& c) {
                  c.fake.secrets.item =
                      R"({"esya":{"token":"e","workspace":"https://app.brevalo.com.tr/w"},)"
                      R"("_revoked_A":{"token":"old","service":"paket"}})";
                  c.fake.preferences.values["selectedService"] = "esya";
                  c.fake.secrets.hold = true;  // the keyring asks for its password
                  c.launch();
                }},
        Pending{"VaultWrite",
                [](ControllerLifetimeTest& c) {
                  c.launch();
                  c.app->service = "esya";
                  c.app->persistSession(c.origin() + "/musteri-hesabim?service=esya");
                  c.fake.loop.drain();
                  c.fake.secrets.hold = true;
                  // Kept in the vault, then resumed: the write is held.
                  c.fake.http.answer(
                      c.fake.http.sent.back(),
                      HttpResponse{
                          200, {}, Json{{"token", "T"}, {"workspace", c.origin() + "/w"}}.dump()});
                  c.fake.loop.drain();
                }},
        Pending{"OpenQuestion",
                [](ControllerLifetimeTest& c) {
                  c.onCustomerPage();
                  c.app->perform(Action::confirmLogout);
                }},
        Pending{"NotificationCenter",
                [](ControllerLifetimeTest& c) {
                  c.launch();
                  c.app->testNotification();  // settings and the added notification answer later
                }}),
    [](const ::testing::TestParamInfo<Pending>& p) { return std::string(p.param.name); });

TEST_F(ControllerLifetimeTest, DestroyingTheControllerRemovesItsTick) {
  onCustomerPage();  // where a tick would take the snapshot and poll the feed
  ASSERT_EQ(fake.loop.timers.size(), 1u);
  EXPECT_EQ(fake.loop.timers[0].interval, std::chrono::milliseconds(2500));
  const auto before = footprint();
  app.reset();
  EXPECT_TRUE(fake.loop.timers.empty());
  fake.loop.fireTimers();
  answerEverything();
  EXPECT_EQ(footprint(), before);
}

// The loop had already taken the tick out to run it when the controller went.
TEST_F(ControllerLifetimeTest, ATickAlreadyUnderWayRunsNothing) {
  onCustomerPage();
  auto tick = fake.loop.timers.at(0).tick;
  const auto before = footprint();
  app.reset();
  tick();
  fake.loop.drain();
  EXPECT_EQ(footprint(), before);
}

// A save dialog left open: the download still learns where to go, though
// nobody is left to note that the dialog closed.
TEST_F(ControllerLifetimeTest, ADownloadAskedForBeforeTheControllerWentStillGetsItsAnswer) {
  launch();
  std::optional<std::string> destination;
  app->decideDownloadDestination("fatura.pdf",
                                 [&](std::optional<std::string> path) { destination = path; });
  ASSERT_EQ(fake.window().savePanels.size(), 1u);
  app.reset();
  fake.window().savePanels.front().done("/home/u/fatura.pdf");
  EXPECT_EQ(destination, "/home/u/fatura.pdf");
}

}  // namespace
}  // namespace brevalo::test
