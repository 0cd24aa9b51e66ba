/*
 * Drives the controller through its public calls on a fake platform and checks what reaches the
 * user interface, the web views and the network. The first tests pin what launch builds: menus,
 * status item, window model and the messages each web view may send. Later ones send actions, page
 * messages and activations, and compare counters of loads, reloads, requests and window
 * presentations before and after. The fakes answer nothing by themselves, so a test must report
 * finished navigations, answer requests and drain the loop before it looks at results. A launch
 * already presents the window once, which the absolute counts include.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "fixture.h"
#include "shell/interface_model.h"

namespace brevalo::test {
namespace {

// Uses plain TEST with its own fakes, because the point is the state right after construction. The
// constructor must not touch the interface, the network or the preferences; creating the window is
// left to launch, so the view pointers are still null here.
TEST(ControllerState, StartsWithEveryFieldAtItsInitialValue) {
  FakePlatform fake;
  AppDelegate app{fake.platform, testSettings()};
  EXPECT_EQ(app.window, nullptr);
  EXPECT_EQ(app.web, nullptr);
  EXPECT_EQ(app.home, nullptr);
  EXPECT_FALSE(app.toolbar);
  EXPECT_EQ(app.notices, nullptr);
  EXPECT_EQ(app.resume, nullptr);
  EXPECT_EQ(app.service, "all");
  EXPECT_EQ(app.endpoint, "");
  EXPECT_FALSE(app.workspace);
  EXPECT_TRUE(app.ids.empty());
  EXPECT_EQ(app.generation, 0);
  EXPECT_FALSE(app.polling);
  EXPECT_FALSE(app.timer);
  EXPECT_EQ(app.status, nullptr);
  EXPECT_FALSE(app.session);
  EXPECT_TRUE(app.saved.empty());
  EXPECT_EQ(app.pushBinding, "");
  EXPECT_FALSE(app.restoring);
  EXPECT_FALSE(app.persisting);
  EXPECT_FALSE(app.pushRegistering);
  EXPECT_FALSE(app.pendingRestore);
  EXPECT_TRUE(app.otherBindings.empty());
  EXPECT_FALSE(app.statusPanel);
  // Nothing happens until the application has finished launching.
  EXPECT_TRUE(fake.ui.calls.empty());
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_TRUE(fake.preferences.values.empty());
}

// One expected menu entry. An entry that does nothing when picked has no action, and a key of 0
// means it has no shortcut.
struct Entry {
  std::string title;
  std::optional<Action> action;
  char key;
};

// Compares entry by entry so that a failure names the title concerned. The size is asserted first
// because the loop indexes both lists. A failed ASSERT leaves only this function, which is why it
// returns void, and the calling test goes on with its next menu.
void expectEntries(const std::vector<MenuEntry>& actual, const std::vector<Entry>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(actual[i].title, expected[i].title);
    EXPECT_EQ(actual[i].action, expected[i].action);
    EXPECT_EQ(actual[i].key, expected[i].key);
  }
}

TEST_F(ControllerTest, LaunchBuildsTheMenusWithExactTitlesActionsAndKeys) {
  launch();
  // Asserted, not just expected, because the lines below index the three menus.
  ASSERT_EQ(fake.ui.menus.size(), 3u);
  EXPECT_EQ(fake.ui.menus[0].title, "");
  expectEntries(fake.ui.menus[0].entries,
                {{"Brevalo Hakkında", Action::about, 0},
                 {"Hizmetler", Action::showHome, 'h'},
                 {"Yenile", Action::reload, 'r'},
                 {"Yazdır", Action::printPage, 'p'},
                 {"", std::nullopt, 0},
                 {"Bildirimleri duraklat", std::nullopt, 0},
                 {"Oturum açıldığında başlat", Action::toggleStartAtLogin, 0},
                 {"Klavye Kısayolları", Action::showShortcuts, '?'},
                 {"", std::nullopt, 0},
                 {"Brevalo’dan Çık", Action::quit, 'q'}});
  EXPECT_EQ(fake.ui.menus[1].title, "Düzenle");
  expectEntries(fake.ui.menus[1].entries, {{"Geri Al", Action::undo, 'z'},
                                           {"Kes", Action::cut, 'x'},
                                           {"Kopyala", Action::copy, 'c'},
                                           {"Yapıştır", Action::paste, 'v'},
                                           {"Tümünü Seç", Action::selectAll, 'a'},
                                           {"", std::nullopt, 0},
                                           {"Sayfada Bul…", Action::findInPage, 'f'}});
  EXPECT_EQ(fake.ui.menus[2].title, "Görünüm");
  expectEntries(fake.ui.menus[2].entries, {{"Yakınlaştır", Action::zoomIn, '+'},
                                           {"Uzaklaştır", Action::zoomOut, '-'},
                                           {"Gerçek Boyut", Action::zoomReset, '0'}});
  // The status item's menu repeats actions of the main menu, but all its keys are 0: quit has 'q'
  // above and none here.
  ASSERT_TRUE(fake.ui.status);
  expectEntries(fake.ui.status->menu, {{"Brevalo’yu aç", Action::restore, 0},
                                       {"Hesaptan çıkış yap", Action::confirmLogout, 0},
                                       {"", std::nullopt, 0},
                                       {"Bildirimleri duraklat", std::nullopt, 0},
                                       {"Oturum açıldığında başlat", Action::toggleStartAtLogin, 0},
                                       {"", std::nullopt, 0},
                                       {"Uygulamadan çık", Action::quit, 0}});
  // Its icon is described before the first count, which names the count too.
  EXPECT_EQ(fake.ui.status->label, "Brevalo");
  EXPECT_EQ(fake.ui.status->title, "");
}

// The shortcuts window lists every key of every menu, under the menu's
// title, with the keys the menu has.
TEST_F(ControllerTest, TheShortcutsWindowListsEveryMenuKey) {
  launch();
  // Runs from the menus to the shortcuts window: an entry with a new key fails here until the
  // window lists it too. Shortcuts listed without a menu entry are not noticed by the loop.
  const auto& groups = fake.window().model.shortcuts;
  for (const auto& menu : fake.ui.menus) {
    for (const auto& entry : menu.entries) {
      if (!entry.key) continue;
      SCOPED_TRACE(entry.title);
      // The application menu has no title of its own, so its shortcuts are looked up under the
      // application's name.
      std::string group = menu.title.empty() ? "Brevalo" : menu.title;
      bool listed = false;
      for (const auto& g : groups) {
        if (g.title != group) continue;
        // A prefix is enough for the title, so the window may leave off an ending such as the "…"
        // of "Sayfada Bul…". The keys must match exactly.
        for (const auto& s : g.shortcuts)
          listed |= entry.title.starts_with(s.title) && s.keys == menuKeys(entry.key);
      }
      EXPECT_TRUE(listed);
    }
  }
  // A letter goes into the text as it is, while '+' and '?' are spelled out as key names.
  EXPECT_EQ(menuKeys('f'), "<Control>f");
  EXPECT_EQ(menuKeys('+'), "<Control>plus");
  EXPECT_EQ(menuKeys('?'), "<Control>question");
  EXPECT_EQ(fake.window().model.shortcutsTitle, "Klavye Kısayolları");
  EXPECT_EQ(groups.back().title, "Sayfada Bul");
}

// Checks the model the window is built from, not what is on screen after launch. The two can
// differ: the notices button is visible in the model, yet hidden once launch has shown the home
// page.
TEST_F(ControllerTest, LaunchBuildsTheWindowToolbarAndWebViews) {
  launch();
  const auto& m = fake.window().model;
  EXPECT_EQ(m.title, "Brevalo");
  // Grouping the numbers in tuples makes a failure print the whole set at once.
  EXPECT_EQ(std::tie(m.width, m.height, m.minWidth, m.minHeight),
            std::make_tuple(1280, 768, 850, 650));
  EXPECT_EQ(std::tie(m.toolbarHeight, m.toolbarSpacing, m.insetTop, m.insetLeft, m.insetBottom,
                     m.insetRight),
            std::make_tuple(95, 18, 14, 24, 14, 24));
  EXPECT_EQ(m.logoPath, "/res/assets/header-logo.png");
  EXPECT_EQ(m.logoAccessibleLabel, "Brevalo");
  EXPECT_EQ(std::tie(m.logoWidth, m.logoHeight), std::make_tuple(270, 67));
  EXPECT_EQ(m.resume.title, "Açık oturuma dön →");
  EXPECT_FALSE(m.resume.visible);
  EXPECT_EQ(m.logout.title, "Çıkış yap");
  EXPECT_EQ(m.logout.action, Action::confirmLogout);
  EXPECT_EQ(m.notices.title, "Bildirimler");
  EXPECT_TRUE(m.notices.visible);
  EXPECT_EQ(std::tie(m.statusPanelMaxWidth, m.statusPanelSpacing), std::make_tuple(560, 20));
  EXPECT_EQ(m.retryTitle, "Tekrar dene");
  // `web` answers print messages and gets both injected scripts; `home` gets
  // the local pages' messages and no script.
  EXPECT_EQ(m.web.messageHandlers, std::vector<std::string>{"printPage"});
  // Asserted because both scripts are indexed below. Their order is part of the check: the one for
  // the end of the document comes first.
  ASSERT_EQ(m.web.scripts.size(), 2u);
  EXPECT_EQ(m.web.scripts[0].time, UserScript::Time::documentEnd);
  EXPECT_EQ(m.web.scripts[1].time, UserScript::Time::documentStart);
  // Pins the length of the injected script, so an edit that changes its length also needs a new
  // number here.
  EXPECT_EQ(m.web.scripts[1].source.size(), 541u);
  EXPECT_TRUE(m.web.scripts[0].mainFrameOnly && m.web.scripts[1].mainFrameOnly);
  EXPECT_EQ(m.home.messageHandlers, (std::vector<std::string>{"choose", "auth"}));
  EXPECT_TRUE(m.home.scripts.empty());

  // The complete list of calls in order: one window, then one status item, and nothing built
  // twice.
  EXPECT_EQ(fake.ui.calls, (std::vector<std::string>{"window", "status"}));
  EXPECT_TRUE(app.toolbar);
  // The controller points at the views of the window it created and not at views of its own.
  EXPECT_EQ(app.web, &fake.web());
  EXPECT_EQ(app.home, &fake.home());
}

// What the model names is what the controller does: the toolbar's buttons
// send actions that act as their titles say, and every script message name a
// view registers is one the controller answers from that view's pages.
TEST_F(ControllerTest, LaunchedWindowsButtonsAndPageMessagesReachWhatTheyName) {
  launch();
  // A copy, so the loops over the handler names below do not depend on what the actions do to the
  // window.
  const auto m = fake.window().model;
  // Signed in on the service's own page, not saved: the home page offers
  // the way back to it.
  app.service = "esya";
  app.workspace = origin() + "/ws/esya";
  // With a workspace known, the home page shows the resume button; the first launch, which has
  // none, keeps it hidden.
  app.showLocalHome();
  ASSERT_TRUE(fake.window().resume.visible);

  // Must load the stored workspace address and swap the two views, so that the home page no longer
  // covers the service page.
  app.perform(m.resume.action);  // "Açık oturuma dön →"
  EXPECT_EQ(fake.web().loads, std::vector<std::string>{origin() + "/ws/esya"});
  EXPECT_TRUE(fake.web().visible);
  EXPECT_FALSE(fake.home().visible);

  app.perform(m.logout.action);  // "Çıkış yap"
  ASSERT_EQ(fake.window().alerts.size(), 1u);
  EXPECT_EQ(fake.window().alerts[0].message, "Bu hesaptan çıkış yapılsın mı?");
  fake.window().answerAlert(1);

  // Counted from here because launch and the steps above may already have presented the window.
  const auto presented = fake.window().presented;
  app.perform(m.notices.action);  // "Bildirimler"
  EXPECT_EQ(fake.window().presented, presented + 1);

  // A main-frame page on the service's own host over https, the kind of sender the controller
  // accepts for the main view's messages.
  ScriptFrame servicePage{true, origin() + "/ws/esya", "https", testSettings().serviceHost};
  for (const auto& name : m.web.messageHandlers) {
    SCOPED_TRACE(name);
    const auto prints = fake.web().prints;
    // The body is JSON null: printing depends on the message name and the sending frame, not on
    // any content.
    app.didReceiveScriptMessage(name, FakeScriptBody(Json()), servicePage);
    EXPECT_EQ(fake.web().prints, prints + 1);
  }

  // The local pages: a service is chosen, then its staff sign-in is asked for.
  app.service = "all";
  ScriptFrame localPage{true, "file:///res/home.html", "file", ""};
  // Each registered name needs a body here, so a new handler fails the ASSERT below until one is
  // added. The loop follows the model's order, in which "choose" precedes "auth", so the sign-in
  // is asked for with "adisyon" already chosen.
  const std::map<std::string, Json> bodies = {{"choose", "adisyon"},
                                              {"auth", {{"customer_id", "7"}}}};
  for (const auto& name : m.home.messageHandlers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(bodies.contains(name));
    // A handled message changes the service or sends a request; an ignored one would leave both
    // values as they were.
    const auto before = std::make_tuple(app.service, fake.http.sent.size());
    app.didReceiveScriptMessage(name, FakeScriptBody(bodies.at(name)), localPage);
    EXPECT_NE(std::make_tuple(app.service, fake.http.sent.size()), before);
  }
}

// Without a stored service, launch stays on "all" and sends nothing.
TEST_F(ControllerTest, FirstLaunchShowsTheLocalHomePageAndBringsTheWindowForward) {
  launch();
  EXPECT_EQ(fake.home().loads, std::vector<std::string>{"file:///res/home.html"});
  // Read access covers the whole resource directory, not only the page that is loaded.
  EXPECT_EQ(fake.home().readAccess, "/res");
  EXPECT_TRUE(fake.home().visible);
  EXPECT_FALSE(fake.web().visible);
  EXPECT_FALSE(fake.window().panel);
  EXPECT_FALSE(fake.window().resume.visible);
  EXPECT_FALSE(fake.window().notices.visible);
  EXPECT_EQ(fake.window().presented, 1);
  EXPECT_EQ(app.service, "all");
  EXPECT_TRUE(fake.http.sent.empty());
}

// The stored choice is not followed without a session, but it is not erased either.
TEST_F(ControllerTest, StoredServiceWithoutSavedSessionStaysOnTheHomePage) {
  fake.preferences.values["selectedService"] = "paket";
  launch();
  EXPECT_EQ(app.service, "all");
  EXPECT_TRUE(fake.home().visible);
  EXPECT_EQ(fake.preferences.values.at("selectedService"), "paket");
  EXPECT_TRUE(fake.http.sent.empty());
}

// The saved session is verified before anything is shown, so both web views stay hidden behind the
// panel.
TEST_F(ControllerTest, StoredServiceWithSavedSessionResumesBehindTheVerifyingPanel) {
  fake.secrets.item = R"({"esya":{"token":"t1","workspace":"https://app.brevalo.com.tr/w"}})";
  fake.preferences.values["selectedService"] = "esya";
  launch();
  // The resume begun by launch is still unanswered at this point. Activation must not start
  // another, which is why exactly one resume request is expected below.
  app.applicationDidBecomeActive();  // the activation that ends the launch
  EXPECT_EQ(app.service, "esya");
  ASSERT_TRUE(fake.window().panel);
  EXPECT_EQ(fake.window().panel->message, "Hesabınız doğrulanıyor…");
  EXPECT_FALSE(fake.window().panel->retry);
  EXPECT_FALSE(fake.home().visible);
  EXPECT_FALSE(fake.web().visible);
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
}

// On the local home page the action reaches neither view. Loading a service page makes the main
// view visible, and the same action then reloads it once.
TEST_F(ControllerTest, ReloadActsOnlyOnAVisibleServicePage) {
  launch();
  app.perform(Action::reload);
  EXPECT_EQ(fake.web().reloads, 0);
  EXPECT_EQ(fake.home().reloads, 0);
  app.loadServicePage(origin() + "/paket/isletme/1");
  app.perform(Action::reload);
  EXPECT_EQ(fake.web().reloads, 1);
}

// Unlike reload, printing does not ask whether the main view is showing, and it never falls back
// to the home view.
TEST_F(ControllerTest, PrintPrintsTheMainWebViewEvenWhileItIsHidden) {
  launch();
  ASSERT_FALSE(fake.web().visible);
  app.perform(Action::printPage);
  EXPECT_EQ(fake.web().prints, 1);
  EXPECT_EQ(fake.home().prints, 0);
}

TEST_F(ControllerTest, AboutShowsNameAndVersionWithTheDefaultButton) {
  launch();
  app.perform(Action::about);
  ASSERT_EQ(fake.window().alerts.size(), 1u);
  EXPECT_EQ(fake.window().alerts[0].message, "Brevalo");
  EXPECT_EQ(fake.window().alerts[0].informative, "Sürüm 1.1.0");
  // An empty button list leaves the alert with its default button, which answerAlert(0) then
  // presses.
  EXPECT_TRUE(fake.window().alerts[0].buttons.empty());
  fake.window().answerAlert(0);
}

TEST_F(ControllerTest, RestoreAndReopenBringBackTheSameWindow) {
  launch();
  // A signed-in page is open when the window is closed.
  saveSession("esya");
  app.service = "esya";
  const auto page = origin() + "/musteri-hesabim?service=esya";
  app.loadServicePage(page);
  // The fake view does not finish a navigation by itself, so the test reports it. The drain then
  // lets everything that follows from it settle before the counts are taken.
  app.webViewDidFinishNavigation(WebViewId::web, page);
  fake.loop.drain();
  const auto loads = fake.web().loads;
  const auto requests = fake.http.sent.size();
  const auto panels = fake.window().panelsShown;

  auto* window = app.window;
  app.perform(Action::restore);
  EXPECT_TRUE(app.applicationShouldHandleReopen());
  app.applicationDidBecomeActive();  // coming to the front activates the application
  fake.loop.drain();
  // Closing the last window must not end the application, or there would be nothing left to
  // reopen.
  EXPECT_FALSE(app.applicationShouldTerminateAfterLastWindowClosed());
  // Three presentations: launch, restore and reopen. The activation adds none.
  EXPECT_EQ(fake.window().presented, 3);
  EXPECT_EQ(app.window, window);
  // The same page as it was: not loaded again, not reloaded, not re-verified.
  EXPECT_EQ(fake.web().url, page);
  EXPECT_EQ(fake.web().loads, loads);
  EXPECT_EQ(fake.web().reloads, 0);
  EXPECT_TRUE(fake.web().visible);
  EXPECT_FALSE(fake.home().visible);
  EXPECT_EQ(fake.window().panelsShown, panels);
  EXPECT_FALSE(fake.window().panel);
  EXPECT_EQ(fake.http.sent.size(), requests);
}

// Becoming active resumes the current service only when its session is
// saved and nothing else is under way; each of those alone holds the resume
// back, while the pending logouts are sent in every case.
struct Activation {
  // Becomes part of the test's name, so GoogleTest needs it to be unique and made of letters,
  // digits and underscores only.
  const char* name;
  // Runs after SetUp and before the counts are taken, so the requests it starts itself are not
  // charged to the activation.
  std::function<void(AppDelegate&)> arrange;
  std::size_t resumes;  // resumes the activation starts
};

std::string esyaPage() { return testSettings().serviceOrigin + "/musteri-hesabim?service=esya"; }

// The session is saved after launch, so launch itself has nothing to resume. Left as SetUp leaves
// it, the state is the one in which an activation does resume; each case but the first adds one
// obstacle.
class ActivationTest : public ControllerTest, public ::testing::WithParamInterface<Activation> {
 protected:
  void SetUp() override {
    launch();
    saveSession("esya");
    // A pending logout of another service gives every activation exactly one to send, whether or
    // not it resumes.
    app.saved["_revoked_A"] = {{"token", "old"}, {"service", "paket"}};
    app.service = "esya";
  }
  std::size_t sentTo(const std::string& path) { return fake.http.to(path).size(); }
};

TEST_P(ActivationTest, ResumesOnlyWhenNothingElseIsUnderWay) {
  GetParam().arrange(app);
  // Needed for the exchange case above all: its request goes out only after the cookie store has
  // answered through the loop.
  fake.loop.drain();
  // These are running totals. In the case of a resume in flight, for example, the count already
  // includes that request, and the activation must add 0 to it.
  const auto resumes = sentTo("/api/ios/session/resume");
  const auto logouts = sentTo("/api/ios/session/logout");
  const auto homeLoads = fake.home().loads;
  const auto webLoads = fake.web().loads;

  app.applicationDidBecomeActive();
  fake.loop.drain();
  // Exactly one more, since the single pending entry is sent again even if an earlier logout for
  // it is still unanswered.
  EXPECT_EQ(sentTo("/api/ios/session/logout"), logouts + 1);
  // Nothing on screen changes at once.
  EXPECT_EQ(fake.home().loads, homeLoads);
  EXPECT_EQ(fake.web().loads, webLoads);

  // What was under way ends without success; no resume follows from it.
  for (const auto& pending : fake.http.sent)
    if (!pending->answered) fake.http.answer(pending, std::nullopt);
  // Delivers the failures before the final count, so a resume that was only postponed until the
  // other work ended would also be found.
  fake.loop.drain();
  EXPECT_EQ(sentTo("/api/ios/session/resume"), resumes + GetParam().resumes);
}

// Only the first case expects a resume; each of the others expects 0. The last argument turns the
// case's name into the test's name, so a failure shows which condition broke.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ActivationTest,
    ::testing::Values(Activation{"NothingUnderWay", [](AppDelegate&) {}, 1},
                      // Another service, without a saved session, shows its sign-in page.
                      Activation{"NoSavedSession",
                                 [](AppDelegate& app) {
                                   // SetUp left "esya" selected, so the case goes back to "all"
                                   // before it chooses a service that has no record.
                                   app.service = "all";
                                   app.chooseService("adisyon");
                                 },
                                 0},
                      Activation{"WorkspaceKnown",
                                 [](AppDelegate& app) {
                                   // Loading the page and reporting it finished is how the
                                   // workspace becomes known, the same pair of calls the reopening
                                   // test uses.
                                   app.loadServicePage(esyaPage());
                                   app.webViewDidFinishNavigation(WebViewId::web, esyaPage());
                                 },
                                 0},
                      Activation{"ResumeInFlight",
                                 [](AppDelegate& app) { app.resumeSession("esya"); }, 0},
                      Activation{"ExchangeInFlight",
                                 [](AppDelegate& app) { app.persistSession(esyaPage()); }, 0}),
    [](const ::testing::TestParamInfo<Activation>& p) { return std::string(p.param.name); });

// With no workspace known and no panel showing, there is no page to ask for notices: nothing is
// loaded or sent. The two presentations are the launch and this action.
TEST_F(ControllerTest, NoticesWithoutWorkspaceOrPanelOnlyBringTheWindowForward) {
  launch();
  app.perform(Action::openNotices);
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_EQ(fake.web().loads.size(), 0u);
  EXPECT_EQ(fake.window().presented, 2);
}

}  // namespace
}  // namespace brevalo::test
