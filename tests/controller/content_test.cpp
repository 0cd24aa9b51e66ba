/*
 * Drives the app delegate through its public calls and menu actions against fakes, then reads back
 * what the window, the two web views and the HTTP layer recorded. The cases cover which one of
 * status panel, local home view and service web view is showing, and how that follows from the
 * saved session, the current service and the known workspace. State is set directly on the app
 * before the call under test, so the order of those lines is part of each case.
 */
#include "fixture.h"

namespace brevalo::test {
namespace {

class ContentTest : public ControllerTest {
 protected:
  // Launching already loads home.html once into the home view, which the load counts below
  // include.
  void SetUp() override { launch(); }
};

TEST_F(ContentTest, ASecondStatusPanelReplacesTheFirst) {
  // The two panels differ in text and in the retry flag, so the checks below also show that no
  // retry button is left over from the first.
  app.showStatusPanel("birinci", true);
  app.showStatusPanel("ikinci", false);
  // Fatal on failure, because the next lines dereference the panel.
  ASSERT_TRUE(fake.window().panel);
  EXPECT_EQ(fake.window().panel->message, "ikinci");
  EXPECT_FALSE(fake.window().panel->retry);
  EXPECT_TRUE(app.statusPanel);
  EXPECT_FALSE(fake.home().visible);
  EXPECT_FALSE(fake.web().visible);
}

TEST_F(ContentTest, NonServiceUrlsAreIgnoredAndLeaveThePanelInPlace) {
  app.showStatusPanel("bekleyin", false);
  // Each URL misses one condition of a service URL: scheme, host, port (444 where only none or 443
  // passes), exact host rather than a subdomain, and being parseable at all.
  for (const std::string url :
       {"http://app.brevalo.com.tr/x", "https://evil.example/x", "https://app.brevalo.com.tr:444/x",
        "https://x.app.brevalo.com.tr/", "not a url", ""}) {
    SCOPED_TRACE(url);
    app.loadServicePage(url);
    EXPECT_TRUE(fake.window().panel);
    EXPECT_TRUE(fake.web().loads.empty());
  }
}

TEST_F(ContentTest, ServicePageReplacesLocalPageAndHidesTheReturnButton) {
  // Shown by hand first, so that finding it hidden later proves the load hid it.
  fake.window().resume.visible = true;
  app.showStatusPanel("bekleyin", false);
  app.loadServicePage(origin() + "/musteri-hesabim");
  EXPECT_FALSE(fake.window().panel);
  EXPECT_FALSE(app.statusPanel);
  EXPECT_FALSE(fake.home().visible);
  EXPECT_TRUE(fake.web().visible);
  EXPECT_FALSE(fake.window().resume.visible);
  EXPECT_EQ(fake.web().loads, std::vector<std::string>{origin() + "/musteri-hesabim"});
}

TEST_F(ContentTest, HomeReloadsTheChooserOnlyWhenAnotherLocalPageShows) {
  app.showHome();
  EXPECT_EQ(fake.home().loads.size(), 1u);  // already on home.html: not reloaded
  fake.home().loadFile("/res/login.html", "/res");
  app.showHome();
  EXPECT_EQ(fake.home().loads.back(), "file:///res/home.html");
  // Launch, login.html and the return to home.html make three; the first showHome() added none.
  EXPECT_EQ(fake.home().loads.size(), 3u);
}

TEST_F(ContentTest, HomeShowsReturnAndNoticesButtonsOnlyWhenThereIsSomethingToReturnTo) {
  app.showHome();
  EXPECT_FALSE(fake.window().resume.visible);
  EXPECT_FALSE(fake.window().notices.visible);
  app.workspace = origin() + "/paket/isletme/1";
  app.ids = {"7"};
  app.showHome();
  EXPECT_TRUE(fake.window().resume.visible);
  EXPECT_TRUE(fake.window().notices.visible);
}

TEST_F(ContentTest, HomeWithSavedSessionOpensTheKnownWorkspace) {
  saveSession("paket");
  app.service = "paket";
  app.workspace = origin() + "/paket/isletme/1";
  app.perform(Action::showHome);
  EXPECT_EQ(fake.web().loads, std::vector<std::string>{origin() + "/paket/isletme/1"});
  EXPECT_TRUE(fake.web().visible);
  EXPECT_FALSE(fake.home().visible);
}

// With a session saved, the chooser is not the fallback: showHome() neither loads a page nor sends
// a resume request.
TEST_F(ContentTest, HomeWithSavedSessionButNoWorkspaceOrPanelDoesNothing) {
  saveSession("paket");
  app.service = "paket";
  app.showHome();
  EXPECT_TRUE(fake.web().loads.empty());
  EXPECT_TRUE(fake.http.sent.empty());
}

TEST_F(ContentTest, ReturnButtonLoadsTheWorkspace) {
  app.workspace = origin() + "/garson/masalar?sid=1";
  app.showHome();
  ASSERT_TRUE(fake.window().resume.visible);
  app.perform(Action::openWorkspace);
  EXPECT_EQ(fake.web().loads, std::vector<std::string>{origin() + "/garson/masalar?sid=1"});
  EXPECT_FALSE(fake.window().resume.visible);
}

TEST_F(ContentTest, RetryReplacesTheErrorByTheVerifyingPanelAndSendsOneResume) {
  saveSession("esya");
  app.service = "esya";
  app.showStatusPanel("Bağlantı kurulamadı. Oturumunuz korunuyor.", true);
  app.perform(Action::retrySession);
  ASSERT_TRUE(fake.window().panel);
  EXPECT_EQ(fake.window().panel->message, "Hesabınız doğrulanıyor…");
  EXPECT_FALSE(fake.window().panel->retry);
  EXPECT_EQ(fake.http.sent.size(), 1u);
  // A second click while the first resume is in flight only queues it.
  app.perform(Action::retrySession);
  EXPECT_EQ(fake.http.sent.size(), 1u);
}

// The panel decides here: although the workspace is known, the saved session is verified again
// before any page loads.
TEST_F(ContentTest, OpenWorkspaceWhilePanelShownResumesInsteadOfLoading) {
  saveSession("esya");
  app.service = "esya";
  app.workspace = origin() + "/musteri-hesabim";
  app.showStatusPanel("Hesap erişimi doğrulanamadı.", true);
  app.openWorkspace();
  EXPECT_EQ(fake.window().panel->message, "Hesabınız doğrulanıyor…");
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
  EXPECT_TRUE(fake.web().loads.empty());
}

// A saved entry without a token (a hand-edited vault, say) must not bounce
// between resume, home and workspace for ever.
TEST_F(ContentTest, SavedEntryWithoutTokenEndsOnTheLocalHomePageWithoutRequests) {
  // Only the workspace is stored, so there is nothing to resume with even though the service
  // counts as saved.
  app.saved["paket"] = {{"workspace", origin() + "/paket/isletme/1"}};
  app.service = "paket";
  for (auto action : {Action::retrySession, Action::openWorkspace, Action::showHome}) {
    // The panel is put up anew each round, since the round before ends with it removed.
    app.showStatusPanel("Bağlantı kurulamadı. Oturumunuz korunuyor.", true);
    app.perform(action);
    // Runs the queued work first, so the checks see the settled state and not a step on the way.
    fake.loop.drain();
    EXPECT_FALSE(fake.window().panel);
    EXPECT_TRUE(fake.home().visible);
    EXPECT_FALSE(fake.web().visible);
  }
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_FALSE(app.restoring);
}

}  // namespace
}  // namespace brevalo::test
