/*
 * When the process behind a visible page ends, the page is reloaded once, and a second end within
 * a minute shows a panel with a retry instead. The tests show a view, move the fake clock, report
 * the end and drain the loop, then compare reloads, visibility and panel. Hidden views and panels
 * that are already up follow rules of their own, and retry does whatever the latest panel calls
 * for.
 */
#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "shell/interface_model.h"

namespace brevalo::test {
namespace {

using std::chrono::seconds;

// kClosed has to match the controller's own wording. kConnectionLost is handed in by the tests and
// only compared again afterwards.
constexpr const char* kClosed = "Sayfa beklenmedik biçimde kapandı.";
constexpr const char* kConnectionLost = "Bağlantı kurulamadı. Oturumunuz korunuyor.";

class WebProcessTest : public ControllerTest {
 protected:
  void SetUp() override { launch(); }

  FakeWebView& view(WebViewId id) { return id == WebViewId::web ? fake.web() : fake.home(); }
  // The view that did not fail, used to check that it is left alone.
  FakeWebView& other(WebViewId id) { return id == WebViewId::web ? fake.home() : fake.web(); }
  void show(WebViewId id) {
    if (id == WebViewId::web)
      app.loadServicePage(origin() + "/musteri-hesabim");
    else
      app.showLocalHome();
  }
  // The view's process dies `after` the previous death (or now).
  void dies(WebViewId id, seconds after = seconds(0)) {
    // The clock moves before the end is reported, because the controller compares that moment with
    // the previous one.
    fake.clock.time += after;
    app.webProcessDidTerminate(id);
    fake.loop.drain();
  }
};

// One death always comes first, so n gaps mean n + 1 deaths. With {61, 10} the first two deaths
// each reload, and the third, 10 seconds after the second, brings the panel: 2 reloads and a
// panel.
struct Deaths {
  const char* name;
  std::vector<int> gaps;  // seconds between one death and the next
  int reloads;
  bool panel;
};

class WebProcessDeaths : public WebProcessTest,
                         public ::testing::WithParamInterface<std::tuple<WebViewId, Deaths>> {};

TEST_P(WebProcessDeaths, ReloadOnceThenAskWithinAMinute) {
  const auto [id, deaths] = GetParam();
  show(id);
  const int otherReloads = other(id).reloads;
  dies(id);
  for (int gap : deaths.gaps) dies(id, seconds(gap));

  EXPECT_EQ(view(id).reloads, deaths.reloads);
  EXPECT_EQ(other(id).reloads, otherReloads);
  EXPECT_EQ(app.statusPanel, deaths.panel);
  EXPECT_EQ(view(id).visible, !deaths.panel);
  if (deaths.panel) {
    ASSERT_TRUE(fake.window().panel);
    EXPECT_EQ(fake.window().panel->message, kClosed);
    EXPECT_TRUE(fake.window().panel->retry);
  } else {
    EXPECT_FALSE(fake.window().panel);
  }
  EXPECT_TRUE(fake.http.sent.empty());
}

// Two views times seven histories give 14 tests. The limit is inclusive: a gap of 60 seconds still
// counts as again, and 61 does not.
INSTANTIATE_TEST_SUITE_P(
    Views, WebProcessDeaths,
    ::testing::Combine(::testing::Values(WebViewId::web, WebViewId::home),
                       ::testing::Values(Deaths{"one", {}, 1, false},
                                         Deaths{"twoWithin30s", {30}, 1, true},
                                         Deaths{"twoAtExactlyAMinute", {60}, 1, true},
                                         Deaths{"twoAfter61s", {61}, 2, false},
                                         Deaths{"threeSpreadOut", {61, 61}, 3, false},
                                         Deaths{"slowThenQuick", {61, 10}, 2, true},
                                         // The clock set back is not "again".
                                         Deaths{"clockSetBack", {-3600}, 2, false})),
    [](const auto& test) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them
      // unique, which limits what a Deaths name may contain.
      return std::string(std::get<0>(test.param) == WebViewId::web ? "web_" : "home_") +
             std::get<1>(test.param).name;
    });

TEST_F(WebProcessTest, RetryReloadsTheClosedPageAndRemovesThePanel) {
  for (WebViewId id : {WebViewId::web, WebViewId::home}) {
    SCOPED_TRACE(id == WebViewId::web ? "web" : "home");
    saveSession("esya");
    app.service = "esya";
    show(id);
    const int before = view(id).reloads;
    // Two minutes keep this death clear of those in the previous round, so it gets the automatic
    // reload; the one 5 seconds later gets the panel.
    dies(id, seconds(120));
    dies(id, seconds(5));
    ASSERT_TRUE(fake.window().panel);

    app.perform(Action::retrySession);
    fake.loop.drain();
    EXPECT_FALSE(fake.window().panel);
    EXPECT_FALSE(app.statusPanel);
    EXPECT_TRUE(view(id).visible);
    EXPECT_FALSE(other(id).visible);
    // One reload was automatic and one came from the retry.
    EXPECT_EQ(view(id).reloads, before + 2);
    EXPECT_TRUE(fake.http.sent.empty()) << "the session is not resumed";

    // Gone again at once: the panel comes back, without a reload of its own.
    dies(id, seconds(1));
    EXPECT_EQ(view(id).reloads, before + 2);
    ASSERT_TRUE(fake.window().panel);
    EXPECT_EQ(fake.window().panel->message, kClosed);
    // Clears the panel so that the next view starts without one.
    app.perform(Action::retrySession);
  }
}

// The verifying panel, or an error panel of the session, stays: its own
// operation decides what shows next, and the web view loads a page then.
TEST_F(WebProcessTest, APanelAlreadyShownStaysAndItsRetryStillResumes) {
  saveSession("esya");
  app.service = "esya";
  for (bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "error panel" : "verifying panel");
    show(WebViewId::web);
    app.showStatusPanel(retry ? kConnectionLost : kVerifyingMessage, retry);
    // Counting the panels shown also catches the same message being put up a second time.
    const int panels = fake.window().panelsShown;
    dies(WebViewId::web, seconds(120));
    dies(WebViewId::web, seconds(1));
    EXPECT_EQ(fake.window().panelsShown, panels);
    EXPECT_EQ(fake.window().panel->message, retry ? kConnectionLost : kVerifyingMessage);
    EXPECT_EQ(fake.web().reloads, 0);
    EXPECT_FALSE(fake.web().visible);
  }
  // The error panel of the second round is still up. Its retry must resume the session, not reload
  // the page as the closed panel's does.
  app.perform(Action::retrySession);
  EXPECT_EQ(fake.window().panel->message, kVerifyingMessage);
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
  EXPECT_EQ(fake.web().reloads, 0);
}

TEST_F(WebProcessTest, APanelShownAfterTheClosedOneTakesBackTheRetry) {
  saveSession("esya");
  app.service = "esya";
  show(WebViewId::web);
  dies(WebViewId::web);
  dies(WebViewId::web, seconds(1));
  // The newer panel replaces the closed one, and the retry goes with it: the session is resumed
  // and the reload count stays at the 1 from the first death.
  app.showStatusPanel(kConnectionLost, true);
  app.perform(Action::retrySession);
  EXPECT_EQ(fake.window().panel->message, kVerifyingMessage);
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
  EXPECT_EQ(fake.web().reloads, 1);
}

TEST_F(WebProcessTest, ReturningToTheWorkspaceFromTheClosedPanelLoadsItWithoutResuming) {
  saveSession("esya");
  app.service = "esya";
  app.workspace = origin() + "/musteri-hesabim?service=esya";
  show(WebViewId::web);
  dies(WebViewId::web);
  dies(WebViewId::web, seconds(1));
  app.openWorkspace();
  EXPECT_FALSE(fake.window().panel);
  EXPECT_EQ(fake.web().loads.back(), *app.workspace);
  // A session is saved, so a resume would have been possible; opening the workspace only loads its
  // page.
  EXPECT_TRUE(fake.http.sent.empty());
}

TEST_F(WebProcessTest, HomeLostWhileHiddenReloadsWhenItShowsAgain) {
  app.showLocalHome();
  show(WebViewId::web);
  dies(WebViewId::home);
  // Two deaths within a second would bring up the panel for a visible view. A hidden one neither
  // reloads nor covers the page being shown.
  dies(WebViewId::home, seconds(1));
  EXPECT_EQ(fake.home().reloads, 0);
  EXPECT_FALSE(fake.window().panel);
  EXPECT_TRUE(fake.web().visible);

  app.showLocalHome();
  EXPECT_EQ(fake.home().reloads, 1);
  app.showLocalHome();
  // The pending reload is used up by the first showing.
  EXPECT_EQ(fake.home().reloads, 1);
}

// Unlike the home view, a hidden web view needs no reload later, since it comes back by loading a
// page.
TEST_F(WebProcessTest, WebLostBehindHomeIsLeftForItsNextLoad) {
  show(WebViewId::web);
  app.showLocalHome();
  dies(WebViewId::web);
  EXPECT_EQ(fake.web().reloads, 0);
  EXPECT_FALSE(fake.window().panel);
  EXPECT_TRUE(fake.home().visible);
}

}  // namespace
}  // namespace brevalo::test
