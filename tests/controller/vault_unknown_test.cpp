// Sessions while the keyring has not told us what it holds: a logout asked
// for meanwhile, the merge of what it finally yields, how often it is asked,
// an exchange answered after the user moved on, and quitting with a write
// still queued.

#include <algorithm>

#include "fixture.h"
#include "shell/interface_model.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

// --- the merge on its own

struct MergeCase {
  const char* name;
  SavedSessions base, ours, theirs;
  std::set<std::string> loggedOut;
  SavedSessions merged;
  std::vector<SessionRecord> displaced;
};

const SessionRecord kE1{{"token", "e1"}, {"workspace", "w"}};
const SessionRecord kE2{{"token", "e2"}, {"workspace", "w"}};
const SessionRecord kV1{{"token", "v1"}, {"workspace", "w"}};
const SessionRecord kE2Revoked{{"token", "e2"}, {"workspace", "w"}, {"service", "esya"}};
const SessionRecord kE1Revoked{{"token", "e1"}, {"workspace", "w"}, {"service", "esya"}};

TEST(MergeSessions, WhatThisRunLoggedOutOfStaysLoggedOut) {
  const std::vector<MergeCase> cases = {
      // A failed read, a sign-in, its logout, then a read that works: the
      // item's older session of that service is given back, not taken back.
      {"OlderSessionOfALoggedOutServiceIsGivenBack",
       {},
       {{"_revoked_N", kE2Revoked}},
       {{"esya", kE1}, {"evcil", kV1}},
       {"esya"},
       {{"_revoked_N", kE2Revoked}, {"evcil", kV1}},
       {kE1Revoked}},
      // Logged out while the content was unknown, nothing else done.
      {"LoggedOutBlindly", {}, {}, {{"esya", kE1}}, {"esya"}, {}, {kE1Revoked}},
      // Signed in again after the logout: our new session stays, the old one goes back.
      {"SignedInAgainAfterTheLogout",
       {},
       {{"esya", kE2}},
       {{"esya", kE1}},
       {"esya"},
       {{"esya", kE2}},
       {kE1Revoked}},
      // The one the item holds is the very one we already give back: not twice.
      {"AlreadyGivenBack",
       {},
       {{"_revoked_N", kE1Revoked}},
       {{"esya", kE1}},
       {"esya"},
       {{"_revoked_N", kE1Revoked}},
       {}},
      {"WithoutTokenNothingToGiveBack", {}, {}, {{"esya", {{"workspace", "w"}}}}, {"esya"}, {}, {}},
      // Without any logout the item's sessions are all kept.
      {"NoLogoutKeepsTheirs", {}, {}, {{"esya", kE1}}, {}, {{"esya", kE1}}, {}},
      {"RemovedByUsStaysRemoved", {{"esya", kE1}}, {}, {{"esya", kE1}}, {}, {}, {}},
      {"ChangedOnlyByThemIsTheirs",
       {{"esya", kE1}},
       {{"esya", kE1}},
       {{"esya", kE2}},
       {},
       {{"esya", kE2}},
       {}},
      {"OurNewSessionDisplacesOneWeNeverKnew",
       {},
       {{"esya", kE2}},
       {{"esya", kE1}},
       {},
       {{"esya", kE2}},
       {kE1Revoked}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto merged = mergeSessions(c.base, c.ours, c.theirs, c.loggedOut);
    EXPECT_EQ(merged.sessions, c.merged);
    EXPECT_EQ(merged.displaced, c.displaced);
  }
}

// --- the controller

const char* kItem = R"({"esya":{"token":"e1","workspace":"https://app.brevalo.com.tr/ws/esya"},)"
                    R"("evcil":{"token":"v1","workspace":"https://app.brevalo.com.tr/ws/evcil"}})";

class VaultUnknownTest : public ControllerTest {
 public:
  std::vector<std::shared_ptr<FakeHttp::Pending>> requests(const std::string& path) {
    return fake.http.to(path);
  }
  std::vector<std::string> bearers(const std::string& path) {
    std::vector<std::string> tokens;
    for (const auto& r : requests(path))
      for (const auto& [name, value] : r->request.headers)
        if (name == "Authorization") tokens.push_back(value.substr(7));
    return tokens;
  }
  Json vault() const { return Json::parse(fake.secrets.item.value_or("null")); }
  // The tokens the item gives back to `service`.
  std::vector<std::string> revokedIn(const Json& sessions, const std::string& service) {
    std::vector<std::string> tokens;
    for (const auto& [key, record] : sessions.items())
      if (key.starts_with("_revoked_") && record.value("service", "") == service)
        tokens.push_back(record["token"]);
    return tokens;
  }
  void finish(const std::string& url) {
    app.webViewDidFinishNavigation(WebViewId::web, url);
    fake.loop.drain();
  }
  void answerLast(const std::string& path, int status, std::optional<std::string> body) {
    fake.http.answer(requests(path).back(), HttpResponse{status, {}, std::move(body)});
    fake.loop.drain();
  }
  // A customer's web sign-in of `key` and the exchange that follows it,
  // answered with `token`.
  void signInOnTheWeb(const std::string& key, const std::string& token) {
    app.chooseService(key);
    fake.loop.drain();
    finish(origin() + "/musteri-hesabim?service=" + key);
    answerLast("/api/ios/session/exchange", 200,
               Json{{"token", token}, {"workspace", origin() + "/ws/" + key}}.dump());
  }
  void askLogout() {
    app.perform(Action::confirmLogout);
    ASSERT_EQ(fake.window().alerts.size(), 1u);
  }
  void answerLogout() {
    fake.window().answerAlert(0);
    fake.loop.drain();
  }
  void releaseVault() {
    fake.secrets.hold = false;
    while (fake.secrets.releaseOne()) {
    }
    fake.loop.drain();
  }
};

enum class Order { beforeTheRead, afterTheRead, readFailedThenSignIn };

class LogoutWhileUnknownTest : public VaultUnknownTest,
                               public ::testing::WithParamInterface<Order> {};

TEST_P(LogoutWhileUnknownTest, IsRememberedAndAppliedWhenTheVaultAnswers) {
  fake.secrets.item = kItem;
  fake.preferences.values["selectedService"] = "esya";
  if (GetParam() == Order::readFailedThenSignIn)
    fake.secrets.readable = false;  // the launch's unlock prompt was dismissed
  else
    fake.secrets.hold = true;  // the launch's unlock prompt is open
  launch();

  askLogout();
  if (GetParam() == Order::afterTheRead) {
    releaseVault();  // the vault answers while the question is open
    ASSERT_EQ(bearers("/api/ios/session/resume"), std::vector<std::string>{"e1"});
  }
  answerLogout();
  // The user sees the home page at once, whatever the vault does.
  EXPECT_TRUE(fake.home().visible);
  EXPECT_FALSE(fake.window().panel);
  EXPECT_FALSE(fake.preferences.values.contains("selectedService"));

  if (GetParam() == Order::beforeTheRead) releaseVault();
  if (GetParam() == Order::readFailedThenSignIn) {
    // Unlocked at the next prompt, which the user's next sign-in brings.
    fake.secrets.readable = true;
    fake.secrets.hold = true;
    app.chooseService("paket");
    fake.loop.drain();
    finish(origin() + "/paket/isletme/42/siparisler");
    answerLast("/api/ios/session/exchange", 200,
               Json{{"token", "p1"}, {"workspace", origin() + "/ws/paket"}}.dump());
    releaseVault();
    EXPECT_EQ(vault()["paket"]["token"], "p1");
  }

  // The session logged out of is given back and kept as such until the
  // service confirms; the other service's session is untouched.
  const auto stored = vault();
  EXPECT_FALSE(stored.contains("esya"));
  EXPECT_FALSE(app.saved.contains("esya"));
  EXPECT_EQ(revokedIn(stored, "esya"), std::vector<std::string>{"e1"});
  EXPECT_EQ(stored["evcil"]["token"], "v1");
  EXPECT_EQ(std::ranges::count(bearers("/api/ios/session/logout"), "e1"), 1);

  // Never resumed again: not by the workspace action, nor by becoming active.
  const auto resumed = bearers("/api/ios/session/resume").size();
  app.perform(Action::openWorkspace);
  app.applicationDidBecomeActive();
  fake.loop.drain();
  EXPECT_EQ(bearers("/api/ios/session/resume").size(), resumed);
  EXPECT_EQ(std::ranges::count(fake.web().loads, origin() + "/ws/esya"), 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, LogoutWhileUnknownTest,
                         ::testing::Values(Order::beforeTheRead, Order::afterTheRead,
                                           Order::readFailedThenSignIn),
                         [](const auto& testInfo) {
                           switch (testInfo.param) {
                             case Order::beforeTheRead:
                               return std::string("AnsweredBeforeTheRead");
                             case Order::afterTheRead:
                               return std::string("AnsweredAfterTheRead");
                             case Order::readFailedThenSignIn:
                               return std::string("ReadFailedThenReadAgainAfterASignIn");
                           }
                           return std::string();
                         });

// A logout asked for while the launch's read failed, in a run that ends
// before the vault is ever read: the next run gives the session back as soon
// as it reads the item, and never resumes it.
TEST_F(VaultUnknownTest, LogoutOfARunThatNeverReadTheVaultHoldsInTheNext) {
  fake.secrets.item = kItem;
  fake.preferences.values["selectedService"] = "esya";
  fake.secrets.readable = false;  // the launch's unlock prompt was dismissed
  launch();
  askLogout();
  answerLogout();
  EXPECT_TRUE(fake.home().visible);
  EXPECT_EQ(fake.secrets.item, kItem);  // nothing could be written

  FakePlatform next;
  next.preferences.values = fake.preferences.stored;  // what this run left on disk
  next.secrets.item = fake.secrets.item;
  {
    AppDelegate restarted(next.platform, testSettings());
    restarted.applicationDidFinishLaunching();
    next.loop.drain();
    restarted.chooseService("esya");
    next.loop.drain();
    restarted.applicationDidBecomeActive();
    next.loop.drain();
    EXPECT_FALSE(restarted.saved.contains("esya"));
  }
  std::vector<std::string> resumed, loggedOut;
  for (const auto& path : {"/api/ios/session/resume", "/api/ios/session/logout"})
    for (const auto& r : next.http.to(path))
      for (const auto& [name, value] : r->request.headers)
        if (name == "Authorization")
          (std::string(path).ends_with("resume") ? resumed : loggedOut).push_back(value.substr(7));
  EXPECT_EQ(std::ranges::count(resumed, "e1"), 0);
  EXPECT_GE(std::ranges::count(loggedOut, "e1"), 1);  // sent again until confirmed
  const auto stored = Json::parse(next.secrets.item.value_or("null"));
  EXPECT_FALSE(stored.contains("esya"));
  EXPECT_EQ(revokedIn(stored, "esya"), std::vector<std::string>{"e1"});
  EXPECT_EQ(stored["evcil"]["token"], "v1");
  // Written into the item: no longer remembered beside it.
  EXPECT_FALSE(next.preferences.stored.contains("pendingLogouts"));
}

// After a failed read, a sign-in, a logout of that session, then a read
// that works: the item's older session of the service does not come back.
TEST_F(VaultUnknownTest, MergeAfterAFailedReadKeepsALogout) {
  fake.secrets.item = kItem;
  fake.secrets.readable = false;
  launch();
  fake.secrets.writable = false;  // the sign-in's write fails too
  signInOnTheWeb("esya", "e2");
  fake.window().answerAlert(0);
  fake.secrets.setAvailable(true);
  app.service = "esya";
  askLogout();
  answerLogout();
  // The next action reads the item, which still holds e1.
  signInOnTheWeb("evcil", "v2");
  const auto stored = vault();
  EXPECT_FALSE(stored.contains("esya"));
  EXPECT_FALSE(app.saved.contains("esya"));
  EXPECT_EQ(std::ranges::count(revokedIn(stored, "esya"), "e1"), 1);
  EXPECT_EQ(std::ranges::count(bearers("/api/ios/session/logout"), "e1"), 1);
  EXPECT_EQ(stored["evcil"]["token"], "v2");
  app.service = "esya";
  app.applicationDidBecomeActive();
  fake.loop.drain();
  EXPECT_EQ(std::ranges::count(bearers("/api/ios/session/resume"), "e1"), 0);
}

// The exchange's answer arrives after the user moved on: its token is given
// back (and kept as a revoked entry until the service confirms), never saved
// or opened.
struct StaleCase {
  const char* name;
  std::function<void(VaultUnknownTest&, AppDelegate&)> moveOn;
};

class StaleExchangeTest : public VaultUnknownTest,
                          public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleExchangeTest, IssuedTokenIsGivenBack) {
  launch();
  app.chooseService("esya");
  fake.loop.drain();
  finish(origin() + "/musteri-hesabim?service=esya");
  ASSERT_EQ(requests("/api/ios/session/exchange").size(), 1u);
  GetParam().moveOn(*this, app);
  fake.loop.drain();
  answerLast("/api/ios/session/exchange", 200,
             Json{{"token", "T"}, {"workspace", origin() + "/ws/esya"}}.dump());

  EXPECT_FALSE(app.saved.contains("esya"));
  EXPECT_FALSE(vault().contains("esya"));
  EXPECT_EQ(revokedIn(vault(), "esya"), std::vector<std::string>{"T"});
  EXPECT_EQ(bearers("/api/ios/session/logout"), std::vector<std::string>{"T"});
  EXPECT_EQ(std::ranges::count(bearers("/api/ios/session/resume"), "T"), 0);
  EXPECT_TRUE(fake.window().alerts.empty());
  EXPECT_FALSE(app.persisting);
  // Retried like any revocation until the service confirms it.
  fake.http.answer(requests("/api/ios/session/logout").back(), std::nullopt);
  fake.loop.drain();
  app.applicationDidBecomeActive();
  answerLast("/api/ios/session/logout", 200, "");
  EXPECT_TRUE(revokedIn(vault(), "esya").empty());
}

INSTANTIATE_TEST_SUITE_P(WaysToMoveOn, StaleExchangeTest,
                         ::testing::Values(StaleCase{"LoggedOut",
                                                     [](VaultUnknownTest& test, AppDelegate&) {
                                                       test.askLogout();
                                                       test.answerLogout();
                                                     }},
                                           StaleCase{"ChoseAnotherService",
                                                     [](VaultUnknownTest&, AppDelegate& a) {
                                                       a.chooseService("evcil");
                                                     }},
                                           StaleCase{"PageContextMoved",
                                                     [](VaultUnknownTest&, AppDelegate& a) {
                                                       ++a.generation;
                                                     }}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// One unlock prompt per user action: after a read that failed, the item is
// read again only when the user acts, and once per action.
TEST_F(VaultUnknownTest, ReadsAgainOnlyOncePerUserAction) {
  fake.secrets.item = kItem;
  fake.secrets.readable = false;
  launch();

  // A sign-in: its write reads once; the refused session's revocation and
  // its confirmation do not read again.
  signInOnTheWeb("esya", "e2");
  EXPECT_EQ(fake.secrets.reads, 2);
  answerLast("/api/ios/session/logout", 200, "");
  app.applicationDidBecomeActive();
  fake.loop.fireTimers();
  fake.loop.drain();
  EXPECT_EQ(fake.secrets.reads, 2);
  EXPECT_EQ(fake.window().alerts.size(), 1u);

  // "Tekrar dene" allows one more read, taken by the next write.
  app.perform(Action::retrySession);
  app.storeSavedSessions();
  app.storeSavedSessions();
  fake.loop.drain();
  EXPECT_EQ(fake.secrets.reads, 3);
  app.storeSavedSessions();
  fake.loop.drain();
  EXPECT_EQ(fake.secrets.reads, 3);
  EXPECT_EQ(fake.secrets.writes, 0);
}

// Quitting waits for the vault's last write, but not for ever.
TEST_F(VaultUnknownTest, QuitWaitsForTheQueuedWrite) {
  launch();
  auto quitTimers = [&] {
    return std::ranges::count_if(fake.loop.timers, [](const auto& t) {
      return t.interval == std::chrono::milliseconds(5000);
    });
  };
  auto fireQuitTimer = [&] {
    for (auto& t : fake.loop.timers)
      if (t.interval == std::chrono::milliseconds(5000)) {
        auto tick = t.tick;
        tick();
        return;
      }
  };

  int quits = 0;
  app.applicationShouldTerminate([&] { ++quits; });
  EXPECT_EQ(quits, 1);  // nothing to write: at once

  // A logout's revoked entry still being written.
  saveSession("esya", "e1");
  fake.secrets.hold = true;
  app.revokeSession("esya");
  app.applicationShouldTerminate([&] { ++quits; });
  app.applicationShouldTerminate([&] { ++quits; });
  fake.loop.drain();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(quitTimers(), 1);
  ASSERT_TRUE(fake.secrets.releaseOne());
  fake.loop.drain();
  EXPECT_EQ(quits, 3);
  EXPECT_EQ(revokedIn(vault(), "esya"), std::vector<std::string>{"e1"});
  EXPECT_EQ(quitTimers(), 0);

  // A keyring that does not answer: five seconds at most.
  saveSession("evcil", "v1");
  app.storeSavedSessions();
  app.applicationShouldTerminate([&] { ++quits; });
  fireQuitTimer();
  EXPECT_EQ(quits, 4);
}

// A keyring that answers only once the user unlocks it (KeePassXC holds the
// read that long): the launch's panel says what the app waits for, the
// home page never shows, and the answer, however late, resumes the session.
TEST_F(VaultUnknownTest, ALateUnlockResumesTheSavedSession) {
  fake.secrets.item = kItem;
  fake.preferences.values["selectedService"] = "esya";
  fake.secrets.hold = true;
  launch();
  ASSERT_TRUE(fake.window().panel);
  EXPECT_EQ(fake.window().panel->message, kVerifyingMessage);

  fake.secrets.prompting = true;  // the read now waits for the user
  // Well past any reply time-out of D-Bus.
  for (int tick = 0; tick < 20; ++tick) {
    fake.loop.fireTimers();
    fake.loop.drain();
  }
  ASSERT_TRUE(fake.window().panel);
  EXPECT_EQ(fake.window().panel->message, kKeyringLockedMessage);
  EXPECT_FALSE(fake.window().panel->retry);
  EXPECT_FALSE(fake.home().visible);
  EXPECT_TRUE(app.saved.empty());

  fake.secrets.prompting = false;  // unlocked: the held read answers
  releaseVault();
  ASSERT_TRUE(fake.window().panel);
  EXPECT_EQ(fake.window().panel->message, kVerifyingMessage);
  EXPECT_EQ(bearers("/api/ios/session/resume"), std::vector<std::string>{"e1"});
  EXPECT_EQ(app.service, "esya");
}

TEST_F(VaultUnknownTest, QuitWaitsWhileTheUnlockPromptIsOpen) {
  fake.secrets.hold = true;
  fake.secrets.prompting = true;
  app.applicationDidFinishLaunching();
  int quits = 0;
  app.applicationShouldTerminate([&] { ++quits; });
  for (auto& t : fake.loop.timers)
    if (t.interval == std::chrono::milliseconds(5000)) {
      auto tick = t.tick;
      tick();
      break;
    }
  EXPECT_EQ(quits, 0);
  fake.secrets.prompting = false;
  releaseVault();
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace brevalo::test
