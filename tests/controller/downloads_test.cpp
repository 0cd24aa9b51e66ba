/*
 * Runs the controller on the fake platform to check the notice it gives when a download ends, what
 * a click on that notice does, and the window's loading bar. A download is set up by asking for a
 * destination and answering the save dialog; its end is then reported with the same path, which is
 * what ties the two calls together. A finished download also enters a list kept in the
 * preferences, and that list lets a click still work after a restart.
 */
#include "webbridge/downloads.h"

#include <algorithm>
#include <functional>

#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class DownloadNoticesTest : public ControllerTest {
 protected:
  void SetUp() override { launch(); }
  // A download saved through the save dialog to `path`.
  void saveTo(const std::string& path) {
    app.decideDownloadDestination("x", [](auto) {});
    fake.window().savePanels.back().done(path);
  }
  Json savedDownloads() const {
    // A missing key reads as an empty array, so the tests can compare the list even when nothing
    // has been saved yet.
    return fake.preferences.get(kSavedDownloadsKey).value_or(Json::array());
  }
};

TEST_F(DownloadNoticesTest, TheEndOfADownloadIsToldExceptWhenCancelled) {
  struct Case {
    DownloadOutcome outcome;
    const char* title;  // none: no notice
    bool remembered;
  };
  for (const auto& c : std::vector<Case>{
           {DownloadOutcome::finished, "İndirme tamamlandı", true},
           {DownloadOutcome::failed, "İndirme başarısız", false},
           {DownloadOutcome::cancelled, nullptr, false},
       }) {
    SCOPED_TRACE(c.title ? c.title : "cancelled");
    fake.notifications.added.clear();
    // The cases share one controller. Without this the path saved by the finished case would still
    // be listed, and the failed case would see it as remembered.
    fake.preferences.remove(kSavedDownloadsKey);
    saveTo("/home/u/rapor.pdf");
    app.downloadDidEnd("/home/u/rapor.pdf", c.outcome);
    if (c.title) {
      ASSERT_EQ(fake.notifications.added.size(), 1u);
      EXPECT_EQ(fake.notifications.added[0].title, c.title);
      EXPECT_EQ(fake.notifications.added[0].body, "rapor.pdf");
    } else {
      EXPECT_TRUE(fake.notifications.added.empty());
    }
    // Both sides are booleans: the list must hold exactly this path when remembered is true, and
    // must not when it is false.
    EXPECT_EQ(savedDownloads() == Json::array({"/home/u/rapor.pdf"}), c.remembered);
  }
}

TEST_F(DownloadNoticesTest, OnlyDestinationsTheSaveDialogGaveCount) {
  // The save dialog was cancelled: the engine cancels the download, which
  // never had a destination of ours.
  app.decideDownloadDestination("rapor.pdf", [](auto) {});
  fake.window().savePanels.back().done(std::nullopt);
  app.downloadDidEnd("", DownloadOutcome::cancelled);
  // No dialog gave this path, so even a finished outcome must add neither a notice nor a record.
  app.downloadDidEnd("/etc/passwd", DownloadOutcome::finished);
  // A download ends once: a second report of the same end is not another.
  saveTo("/home/u/a.pdf");
  app.downloadDidEnd("/home/u/a.pdf", DownloadOutcome::finished);
  app.downloadDidEnd("/home/u/a.pdf", DownloadOutcome::finished);
  ASSERT_EQ(fake.notifications.added.size(), 1u);
  EXPECT_EQ(fake.notifications.added[0].body, "a.pdf");
  EXPECT_EQ(savedDownloads(), Json::array({"/home/u/a.pdf"}));
}

TEST_F(DownloadNoticesTest, TwoDownloadsToOneFileEachEndWithANotice) {
  saveTo("/home/u/a.pdf");
  saveTo("/home/u/a.pdf");
  // Each report uses up one of the two pending saves. Were the path held only once, the second end
  // would be dropped like the repeated one in the test above.
  app.downloadDidEnd("/home/u/a.pdf", DownloadOutcome::failed);
  app.downloadDidEnd("/home/u/a.pdf", DownloadOutcome::finished);
  ASSERT_EQ(fake.notifications.added.size(), 2u);
  EXPECT_EQ(fake.notifications.added[1].title, "İndirme tamamlandı");
  EXPECT_EQ(savedDownloads(), Json::array({"/home/u/a.pdf"}));
}

TEST_F(DownloadNoticesTest, TheRecordOfSavedFilesKeepsTheNewestOnce) {
  for (std::size_t i = 0; i < kSavedDownloadsLimit + 2; ++i) {
    const auto path = "/home/u/" + std::to_string(i) + ".pdf";
    saveTo(path);
    app.downloadDidEnd(path, DownloadOutcome::finished);
  }
  // 5 is still listed, so it must move to the end. Appended as a new entry it would push out 2,
  // and front() would be 3.
  saveTo("/home/u/5.pdf");
  app.downloadDidEnd("/home/u/5.pdf", DownloadOutcome::finished);
  const auto files = savedDownloads();
  ASSERT_EQ(files.size(), kSavedDownloadsLimit);
  EXPECT_EQ(files.front(), "/home/u/2.pdf");  // 0 and 1 went first
  EXPECT_EQ(files.back(), "/home/u/5.pdf");
  EXPECT_EQ(std::count(files.begin(), files.end(), Json("/home/u/5.pdf")), 1);
}

TEST_F(DownloadNoticesTest, AreShownEvenWithTheWindowInFrontQuietlyAndWithoutABadge) {
  // No service has a saved session: a service's notification would not show.
  for (auto outcome : {DownloadOutcome::finished, DownloadOutcome::failed}) {
    const auto notice = downloadNotice("/home/u/a.pdf", outcome);
    // The userInfo is enough for the decision, so no download has to run first. The result is
    // compared whole: anything beyond the plain banner fails.
    EXPECT_EQ(app.willPresentNotification(notice->userInfo, true), presentBanner);
  }
  EXPECT_FALSE(fake.preferences.values.contains("diagnostic_notification_received"));
}

TEST_F(DownloadNoticesTest, ClickOnAFinishedDownloadShowsTheFileInItsFolder) {
  saveTo("/home/u/rapor.pdf");
  app.downloadDidEnd("/home/u/rapor.pdf", DownloadOutcome::finished);
  const auto presented = fake.window().presented;
  app.didOpenNotification(fake.notifications.added.at(0).userInfo, "token-1");
  EXPECT_EQ(fake.desktop.shownInFolder, std::vector<std::string>{"/home/u/rapor.pdf"});
  // The file manager comes forward, not our window.
  EXPECT_EQ(fake.window().presented, presented);
  EXPECT_FALSE(fake.preferences.values.contains("diagnostic_notification_open"));
}

TEST_F(DownloadNoticesTest, ClickAfterARestartStillShowsTheFile) {
  saveTo("/home/u/rapor.pdf");
  app.downloadDidEnd("/home/u/rapor.pdf", DownloadOutcome::finished);
  const auto userInfo = fake.notifications.added.at(0).userInfo;
  FakePlatform next;
  next.preferences.values = fake.preferences.stored;  // what the last run left on disk
  // Declared after next so that it is destroyed first, while the platform it uses still exists.
  AppDelegate restarted(next.platform, testSettings());
  restarted.applicationDidFinishLaunching();
  next.loop.drain();
  restarted.didOpenNotification(userInfo);
  EXPECT_EQ(next.desktop.shownInFolder, std::vector<std::string>{"/home/u/rapor.pdf"});
}

TEST_F(DownloadNoticesTest, ClickNeverOpensAFolderTheProgramDidNotSaveTo) {
  saveTo("/home/u/rapor.pdf");
  app.downloadDidEnd("/home/u/rapor.pdf", DownloadOutcome::finished);
  // The saved path is on record, so each message must fail by itself: a path never saved, one that
  // merely begins with the saved path and leads back to its folder, the folder itself, no path,
  // and lastly the right path under the kind of a failed download.
  for (const auto& userInfo : std::vector<Json>{
           {{"kind", "download"}, {"path", "/etc/shadow"}},
           {{"kind", "download"}, {"path", "/home/u/rapor.pdf/.."}},
           {{"kind", "download"}, {"path", "/home/u/"}},
           {{"kind", "download"}},
           {{"kind", "download_failed"}, {"path", "/home/u/rapor.pdf"}},
       }) {
    app.didOpenNotification(userInfo);
    EXPECT_TRUE(fake.desktop.shownInFolder.empty()) << userInfo.dump();
  }
}

TEST_F(DownloadNoticesTest, ClickOnAFailedDownloadBringsTheWindowForward) {
  saveTo("/home/u/rapor.pdf");
  app.downloadDidEnd("/home/u/rapor.pdf", DownloadOutcome::failed);
  const auto userInfo = fake.notifications.added.at(0).userInfo;
  const auto presented = fake.window().presented;
  app.didOpenNotification(userInfo);
  app.didOpenNotification(userInfo, "token-2");
  // Both clicks bring the window forward, but only the second brought a token, so the first must
  // not add an empty one.
  EXPECT_EQ(fake.window().presented, presented + 2);
  EXPECT_EQ(fake.window().activationTokens, std::vector<std::string>{"token-2"});
  EXPECT_TRUE(fake.desktop.shownInFolder.empty());
}

class LoadProgressTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    saveSession("esya");
    app.loadServicePage(origin() + "/musteri-hesabim");
  }
  std::optional<double>& bar() { return fake.window().loadProgress; }
};

TEST_F(LoadProgressTest, FollowsTheLoadOfServicePagesInTheMainView) {
  const std::string page = origin() + "/musteri-hesabim";
  struct Step {
    WebViewId view;
    std::optional<std::string> url;
    std::optional<double> fraction;
    std::optional<double> bar;
  };
  // The steps run in order on one window, so the home rows expect the 0.6 left by the row before
  // them. A fraction of 1.4 is capped at 1.0, and an empty one ends the load and hides the bar.
  // After that a missing address, about:blank and a file page in the main view show no bar, while
  // a page of another site does.
  for (const auto& s : std::vector<Step>{
           {WebViewId::web, page, 0.1, 0.1},
           {WebViewId::web, page, 0.6, 0.6},
           // The local page view's loads leave the bar alone.
           {WebViewId::home, "file:///res/home.html", 0.3, 0.6},
           {WebViewId::home, "file:///res/home.html", std::nullopt, 0.6},
           {WebViewId::web, page, 1.4, 1.0},
           {WebViewId::web, page, std::nullopt, std::nullopt},
           {WebViewId::web, std::nullopt, 0.2, std::nullopt},
           {WebViewId::web, "about:blank", 0.2, std::nullopt},
           {WebViewId::web, "https://odeme.example/3d", 0.2, 0.2},
           {WebViewId::web, "file:///res/login.html", 0.5, std::nullopt},
       }) {
    SCOPED_TRACE(s.url.value_or("(none)") + " " + std::to_string(s.fraction.value_or(-1)));
    app.webViewLoadProgress(s.view, s.url, s.fraction);
    EXPECT_EQ(bar(), s.bar);
  }
}

TEST_F(LoadProgressTest, HiddenWhenTheMainViewGivesWayAndForLoadsBehindIt) {
  const std::string page = origin() + "/musteri-hesabim";
  for (auto leave : std::vector<std::function<void()>>{
           [&] { app.showLocalHome(); },
           [&] { app.showStatusPanel("Hesabınız doğrulanıyor…", false); },
       }) {
    // Loaded again on each turn because the last leave() put something else in front; the
    // assertion below shows that the bar is back before it is hidden.
    app.loadServicePage(page);
    app.webViewLoadProgress(WebViewId::web, page, 0.4);
    ASSERT_EQ(bar(), 0.4);
    leave();
    EXPECT_EQ(bar(), std::nullopt);
    app.webViewLoadProgress(WebViewId::web, page, 0.7);  // still loading behind
    EXPECT_EQ(bar(), std::nullopt);
  }
}

}  // namespace
}  // namespace brevalo::test
