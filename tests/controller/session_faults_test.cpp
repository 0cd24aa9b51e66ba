// Sessions on a real desktop's bad days: a keyring that is locked or gone,
// a service that keeps sending us to its sign-in page, a question answered
// after the page changed under it.

#include <algorithm>

#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class SessionFaultTest : public ControllerTest {
 protected:
  std::vector<std::shared_ptr<FakeHttp::Pending>> requests(const std::string& path) {
    return fake.http.to(path);
  }
  void answerLast(const std::string& path, int status, std::optional<std::string> body) {
    fake.http.answer(requests(path).back(), HttpResponse{status, {}, std::move(body)});
    fake.loop.drain();
  }
  // The web sign-in of the current service is exchanged for token `token`.
  void exchange(const std::string& token) {
    app.persistSession(origin() + "/musteri-hesabim?service=" + app.service);
    fake.loop.drain();
    answerLast("/api/ios/session/exchange", 200,
               Json{{"token", token}, {"workspace", origin() + "/ws/" + app.service}}.dump());
  }
  Json vault() const { return Json::parse(fake.secrets.item.value_or("null")); }
  std::vector<std::string> alertMessages() {
    std::vector<std::string> messages;
    for (const auto& a : fake.window().alerts) messages.push_back(a.message);
    return messages;
  }
  void finish(const std::string& url) {
    app.webViewDidFinishNavigation(WebViewId::web, url);
    fake.loop.drain();
  }
};

const char* kEarlierRun =
    R"({"esya":{"token":"e1","workspace":"https://app.brevalo.com.tr/ws/esya"},)"
    R"("evcil":{"token":"v1","workspace":"https://app.brevalo.com.tr/ws/evcil"},)"
    R"("_revoked_OLD":{"token":"r1","service":"paket"}})";

TEST_F(SessionFaultTest, KeyringLockedAtLaunchLosesNothingOnceItOpens) {
  fake.secrets.item = kEarlierRun;
  fake.secrets.readable = false;  // locked, the unlock prompt dismissed
  fake.preferences.values["selectedService"] = "esya";
  launch();
  EXPECT_TRUE(app.saved.empty());
  EXPECT_TRUE(fake.home().visible);  // nothing to resume: the home page

  // A sign-in while it is still locked is refused, not written over it.
  app.service = "adisyon";
  exchange("a1");
  EXPECT_EQ(alertMessages(), (std::vector<std::string>{"Oturum güvenli olarak kaydedilemedi."}));
  EXPECT_EQ(fake.secrets.writes, 0);
  answerLast("/api/ios/session/logout", 200, "");  // the refused session is given back
  EXPECT_EQ(vault(), Json::parse(kEarlierRun));

  // Unlocked: the next sign-in (the user chose the service again) merges.
  fake.secrets.readable = true;
  app.chooseService("paket");
  exchange("p1");
  auto stored = vault();
  EXPECT_EQ(stored["esya"]["token"], "e1");
  EXPECT_EQ(stored["evcil"]["token"], "v1");
  EXPECT_EQ(stored["paket"]["token"], "p1");
  EXPECT_EQ(stored["_revoked_OLD"]["token"], "r1");
  EXPECT_FALSE(stored.contains("adisyon"));
  EXPECT_EQ(Json(app.saved), stored);

  // The earlier run's revocation goes out now, and once delivered it stays gone.
  auto logouts = requests("/api/ios/session/logout");
  ASSERT_EQ(logouts.size(), 2u);
  EXPECT_EQ(logouts[1]->request.headers.back().second, "Bearer r1");
  fake.http.answer(logouts[1], HttpResponse{200, {}, ""});
  fake.loop.drain();
  EXPECT_FALSE(vault().contains("_revoked_OLD"));
  EXPECT_TRUE(vault().contains("esya"));
}

TEST_F(SessionFaultTest, ReadFailingThroughoutNeverOverwritesAndTheSignInSaysSo) {
  fake.secrets.item = kEarlierRun;
  fake.secrets.readable = false;  // writes would work, reads never do
  launch();
  app.service = "esya";
  exchange("e2");
  EXPECT_EQ(alertMessages(), (std::vector<std::string>{"Oturum güvenli olarak kaydedilemedi."}));
  fake.window().answerAlert(0);
  app.perform(Action::confirmLogout);  // a logout of nothing saved writes nothing either
  fake.window().answerAlert(0);
  fake.loop.drain();
  EXPECT_EQ(fake.secrets.writes, 0);
  EXPECT_EQ(vault(), Json::parse(kEarlierRun));
  EXPECT_FALSE(app.saved.contains("esya"));
  ASSERT_EQ(requests("/api/ios/session/logout").size(), 1u);
  EXPECT_TRUE(requests("/api/ios/session/resume").empty());
}

TEST_F(SessionFaultTest, ASessionOfAnEarlierRunReplacedByOursIsGivenBack) {
  fake.secrets.item = kEarlierRun;
  fake.secrets.readable = false;
  launch();
  fake.secrets.readable = true;
  app.chooseService("esya");
  exchange("e2");
  EXPECT_EQ(vault()["esya"]["token"], "e2");
  bool oldTokenRevoked = false;
  for (const auto& r : requests("/api/ios/session/logout"))
    oldTokenRevoked |= r->request.headers.back().second == "Bearer e1";
  EXPECT_TRUE(oldTokenRevoked);
}

// The keyring opens while the exchange is in flight: the session it yields
// for the same service is already in `saved` when the new one arrives.
TEST_F(SessionFaultTest, ASessionTheVaultYieldsDuringAnExchangeIsGivenBackNotOverwritten) {
  fake.secrets.item = kEarlierRun;
  fake.secrets.hold = true;  // an unlock prompt is open
  launch();
  app.chooseService("esya");
  finish(origin() + "/musteri-hesabim?service=esya");
  ASSERT_EQ(requests("/api/ios/session/exchange").size(), 1u);
  fake.secrets.hold = false;
  ASSERT_TRUE(fake.secrets.releaseOne());
  fake.loop.drain();
  ASSERT_EQ(app.saved["esya"]["token"], "e1");

  answerLast("/api/ios/session/exchange", 200,
             Json{{"token", "e2"}, {"workspace", origin() + "/ws/esya"}}.dump());
  const auto stored = vault();
  EXPECT_EQ(stored["esya"]["token"], "e2");
  // The earlier session waits in the vault until the service confirms its logout.
  std::vector<std::string> waiting;
  for (const auto& [key, record] : stored.items())
    if (key.starts_with("_revoked_") && record["service"] == "esya")
      waiting.push_back(record["token"]);
  EXPECT_EQ(waiting, std::vector<std::string>{"e1"});
  auto logouts = requests("/api/ios/session/logout");
  auto toE1 = std::ranges::find_if(
      logouts, [](const auto& r) { return r->request.headers.back().second == "Bearer e1"; });
  ASSERT_NE(toE1, logouts.end());
  fake.http.answer(*toE1, HttpResponse{200, {}, ""});
  fake.loop.drain();
  const auto confirmed = vault();
  for (const auto& [key, record] : confirmed.items()) EXPECT_NE(record["token"], "e1") << key;
}

TEST_F(SessionFaultTest, WithoutSecretServiceOneExchangeAndOneAlertUntilTheUserActs) {
  fake.secrets.setAvailable(false);
  launch();
  app.chooseService("esya");
  const auto page = origin() + "/musteri-hesabim?service=esya";
  finish(page);
  answerLast("/api/ios/session/exchange", 200,
             Json{{"token", "T"}, {"workspace", origin() + "/ws/esya"}}.dump());
  finish(page);  // reloads
  finish(page);
  EXPECT_EQ(requests("/api/ios/session/exchange").size(), 1u);
  EXPECT_EQ(alertMessages(), (std::vector<std::string>{"Oturum güvenli olarak kaydedilemedi."}));

  // Signing in again on the service's page: one more try.
  finish(origin() + "/musteri-giris?service=esya&app=ios");
  finish(page);
  EXPECT_EQ(requests("/api/ios/session/exchange").size(), 2u);
}

TEST_F(SessionFaultTest, LaunchWaitsForTheVaultWithoutHoldingTheWindow) {
  fake.secrets.item = kEarlierRun;
  fake.secrets.hold = true;  // an unlock prompt is open
  fake.preferences.values["selectedService"] = "esya";
  app.applicationDidFinishLaunching();
  fake.loop.drain();
  EXPECT_EQ(fake.window().presented, 1);
  EXPECT_EQ(fake.loop.timers.size(), 1u);
  ASSERT_TRUE(fake.window().panel);
  EXPECT_EQ(fake.window().panel->message, "Hesabınız doğrulanıyor…");
  EXPECT_TRUE(fake.http.sent.empty());
  ASSERT_TRUE(fake.secrets.releaseOne());
  fake.loop.drain();
  // The earlier run's revocation first, then the resume.
  ASSERT_EQ(fake.http.sent.size(), 2u);
  EXPECT_TRUE(fake.http.sent[0]->request.url.ends_with("/api/ios/session/logout"));
  EXPECT_TRUE(fake.http.sent[1]->request.url.ends_with("/api/ios/session/resume"));
}

TEST_F(SessionFaultTest, LaunchDoesNotResumeWhereTheUserLeftMeanwhile) {
  fake.secrets.item = kEarlierRun;
  fake.secrets.hold = true;
  fake.preferences.values["selectedService"] = "esya";
  app.applicationDidFinishLaunching();
  app.perform(Action::showHome);  // Ctrl+H while the keyring asks for its password
  fake.secrets.releaseOne();
  fake.loop.drain();
  EXPECT_TRUE(requests("/api/ios/session/resume").empty());
  EXPECT_TRUE(fake.home().visible);
  EXPECT_TRUE(app.saved.contains("esya"));
}

TEST_F(SessionFaultTest, WritesKeepTheirOrderAndTheLastContentWins) {
  launch();
  fake.secrets.hold = true;
  std::vector<std::string> outcomes;
  auto store = [&](const std::string& name) {
    app.storeSavedSessions([&, name](bool ok) { outcomes.push_back(name + (ok ? "+" : "-")); });
  };
  saveSession("esya", "a");
  store("first");
  saveSession("esya", "b");
  store("second");
  saveSession("esya", "c");
  store("third");
  fake.loop.drain();
  EXPECT_TRUE(outcomes.empty());  // nothing is reported before the store answers
  ASSERT_TRUE(fake.secrets.releaseOne());
  EXPECT_FALSE(fake.secrets.releaseOne());  // the next write waits for the first answer
  fake.loop.drain();
  EXPECT_EQ(vault()["esya"]["token"], "a");
  ASSERT_TRUE(fake.secrets.releaseOne());
  fake.loop.drain();
  EXPECT_EQ(vault()["esya"]["token"], "c");
  EXPECT_EQ(fake.secrets.writes, 2);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"first+", "second+", "third+"}));
}

// A service that sends the workspace back to its sign-in page: for a staff
// user (the navigation is refused by the policy), for a customer (the
// sign-in page finishes loading), and for a workspace that finishes loading,
// feed and all, and then sends itself there by script, as a single-page app
// does when its own calls are refused.
struct LoopCase {
  const char* name;
  const char* service;
  const char* signInPath;
  bool throughPolicy;
  bool pageFinishesFirst;
};

class ResumeLoopTest : public SessionFaultTest, public ::testing::WithParamInterface<LoopCase> {
 protected:
  void SetUp() override {
    saveSession(GetParam().service);
    fake.secrets.item = Json(app.saved).dump();
    app.saved.clear();
    fake.preferences.values["selectedService"] = GetParam().service;
    launch();
  }
  int resumes() { return static_cast<int>(requests("/api/ios/session/resume").size()); }
  // The resume answers and the service sends its workspace to sign in.
  void resumeAnsweredThenSentToSignIn() {
    answerLast("/api/ios/session/resume", 200,
               Json{{"workspace", origin() + "/ws/" + app.service}}.dump());
    if (GetParam().pageFinishesFirst) {
      finish(feedPage());
      fake.loop.fireTimers();  // its feed answers 200
      fake.loop.drain();
      for (const auto& sent : fake.http.sent)
        if (sent->request.url.find("/api/desktop/") != std::string::npos && !sent->answered)
          fake.http.answer(sent, HttpResponse{200, {}, R"({"count":0,"notifications":[]})"});
      fake.loop.drain();
    }
    sentToSignIn();
  }
  std::string feedPage() const {
    return std::string(GetParam().service) == "paket"
               ? origin() + "/paket/isletme/42/siparisler"
               : origin() + "/musteri-hesabim?service=" + GetParam().service;
  }
  void sentToSignIn() {
    const auto signIn = origin() + GetParam().signInPath;
    if (GetParam().throughPolicy) {
      app.decidePolicyForNavigationAction(
          WebViewId::web, {signIn, false, false},
          [](PolicyDecision d) { EXPECT_EQ(d, PolicyDecision::cancel); });
      fake.loop.drain();
    } else {
      finish(signIn);
    }
  }
  void expectPanel() {
    ASSERT_TRUE(fake.window().panel);
    EXPECT_EQ(fake.window().panel->message, "Hesap erişimi doğrulanamadı.");
    EXPECT_TRUE(fake.window().panel->retry);
  }
};

TEST_P(ResumeLoopTest, ThreeAutomaticResumesAMinuteThenThePanelThenOneMorePerRetry) {
  ASSERT_EQ(resumes(), 1);  // the launch's
  for (int i = 0; i < 3; ++i) {
    resumeAnsweredThenSentToSignIn();
    fake.clock.time += std::chrono::seconds(5);
  }
  EXPECT_EQ(resumes(), 4);  // three from the sign-in page
  resumeAnsweredThenSentToSignIn();
  EXPECT_EQ(resumes(), 4);
  expectPanel();

  app.perform(Action::retrySession);
  EXPECT_EQ(resumes(), 5);
  resumeAnsweredThenSentToSignIn();
  EXPECT_EQ(resumes(), 5);
  expectPanel();

  // A minute after the first of them, one automatic resume is allowed again.
  fake.clock.time += std::chrono::seconds(46);
  app.perform(Action::retrySession);
  resumeAnsweredThenSentToSignIn();
  EXPECT_EQ(resumes(), 7);
  resumeAnsweredThenSentToSignIn();
  EXPECT_EQ(resumes(), 7);
  expectPanel();
  EXPECT_EQ(app.saved.size(), 1u);  // the session is never dropped
}

INSTANTIATE_TEST_SUITE_P(
    Services, ResumeLoopTest,
    ::testing::Values(LoopCase{"StaffRedirected", "paket", "/giris", true, false},
                      LoopCase{"CustomerSignInPageLoads", "esya", "/musteri-giris?service=esya",
                               false, false},
                      LoopCase{"PageFinishedThenSentToSignInByScript", "esya",
                               "/musteri-giris?service=esya", true, true}),
    [](const ::testing::TestParamInfo<LoopCase>& p) { return std::string(p.param.name); });

TEST_F(SessionFaultTest, LogoutAnswerAfterTheServiceChangedDoesNothing) {
  launch();
  saveSession("esya", "e");
  saveSession("evcil", "v");
  app.service = "esya";
  app.perform(Action::confirmLogout);
  const auto presented = fake.window().presented;
  app.confirmLogout();  // asked again: the open question comes forward
  EXPECT_EQ(fake.window().alerts.size(), 1u);
  EXPECT_EQ(fake.window().presented, presented + 1);
  app.didOpenNotification({{"service", "evcil"}, {"path", "/ws/evcil"}});  // switches meanwhile
  EXPECT_EQ(app.service, "evcil");
  fake.window().answerAlert(0);
  fake.loop.drain();
  EXPECT_TRUE(app.saved.contains("esya"));
  EXPECT_TRUE(app.saved.contains("evcil"));
  EXPECT_TRUE(requests("/api/ios/session/logout").empty());

  // A new question, answered for the service it asked about, logs out.
  app.perform(Action::confirmLogout);
  ASSERT_EQ(fake.window().alerts.size(), 1u);
  fake.window().answerAlert(0);
  fake.loop.drain();
  EXPECT_FALSE(app.saved.contains("evcil"));
}

TEST_F(SessionFaultTest, CookieSetAfterALogoutDoesNotOpenTheOldWorkspace) {
  launch();
  saveSession("esya", "e");
  app.resumeSession("esya");
  fake.http.answer(requests("/api/ios/session/resume").back(),
                   HttpResponse{200, {}, Json{{"workspace", origin() + "/ws/esya"}}.dump()});
  fake.loop.post([this] { app.performLogout(); });  // before the cookie store answers
  fake.loop.drain();
  EXPECT_TRUE(fake.web().loads.empty());
}

}  // namespace
}  // namespace brevalo::test
