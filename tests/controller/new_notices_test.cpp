// Alerts about new notices in the feed while no push service delivers the
// service's own notifications.

#include <string>
#include <vector>

#include "fixture.h"
#include "notifications/presentation_rules.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class NewNoticesTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    saveSession("esya", "tok-e", workspaceOf("esya"));
    app.service = "esya";
  }
  static std::string workspaceOf(const std::string& key) {
    return origin() + "/musteri-hesabim?service=" + key;
  }
  // A page with a feed finishes loading; its first poll is under way.
  void loadWorkspace(const std::string& key = "esya") {
    app.webViewDidFinishNavigation(WebViewId::web, workspaceOf(key));
    fake.loop.drain();
  }
  void tick() {
    fake.loop.fireTimers();
    fake.loop.drain();
  }
  std::vector<std::shared_ptr<FakeHttp::Pending>> feeds() const {
    return fake.http.to("/api/desktop/customer-notifications?service=" + app.service);
  }
  void answerFeed(std::optional<HttpResponse> response) {
    fake.http.answer(feeds().back(), std::move(response));
    fake.loop.drain();
  }
  // Answers the request in flight with items carrying these ids ("" for an
  // item without one).
  void answerIds(const std::vector<std::string>& ids) {
    Json items = Json::array();
    for (const auto& id : ids)
      items.push_back(id.empty() ? Json{{"title", "x"}} : Json{{"id", id}});
    answerFeed(HttpResponse{200, {}, Json{{"notifications", items}}.dump()});
  }
  // The alerts posted, in order.
  std::vector<NotificationRequest> alerts() const {
    std::vector<NotificationRequest> list;
    for (const auto& request : fake.notifications.added)
      if (isNewNoticesAlert(request.userInfo)) list.push_back(request);
    return list;
  }
  std::vector<std::string> alertBodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : alerts()) bodies.push_back(request.body);
    return bodies;
  }
};

TEST_F(NewNoticesTest, IdsThePreviousAnswerDidNotHoldAreAnnouncedOnce) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> answers;  // the first one after the page load
    std::vector<std::string> bodies;
  };
  const std::vector<Case> cases{
      {"grows by two", {{"1"}, {"1", "2", "3"}}, {"2 yeni bildirim"}},
      {"grows by one", {{"1"}, {"1", "2"}}, {"Yeni bildirim"}},
      {"grows by twelve",
       {{}, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}},
       {"12 yeni bildirim"}},
      {"unchanged", {{"1", "2"}, {"1", "2"}, {"1", "2"}}, {}},
      {"reordered", {{"1", "2"}, {"2", "1"}}, {}},
      {"shrinks", {{"1", "2"}, {"1"}}, {}},
      {"the first answer is not news", {{"1", "2", "3"}}, {}},
      {"items without an id are nothing new", {{"1"}, {"1", "", ""}}, {}},
      {"one replaced by another", {{"1"}, {"2"}}, {"Yeni bildirim"}},
      {"an id twice is one notice", {{"1"}, {"1", "2", "2"}}, {"Yeni bildirim"}},
      {"back after it was gone", {{"1", "2"}, {"1"}, {"1", "2"}}, {"Yeni bildirim"}},
      {"each growth",
       {{"1"}, {"1", "2"}, {"1", "2"}, {"1", "2", "3", "4"}},
       {"Yeni bildirim", "2 yeni bildirim"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.notifications.added.clear();
    loadWorkspace();
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      if (i > 0) tick();
      answerIds(c.answers[i]);
    }
    EXPECT_EQ(alertBodies(), c.bodies);
  }
  // Nothing goes over the wire for them: every request is a feed poll.
  for (const auto& sent : fake.http.sent) EXPECT_EQ(sent->request.method, "GET");
}

TEST_F(NewNoticesTest, TheAlertNamesTheServiceAndPlaysItsSound) {
  loadWorkspace();
  answerIds({"1"});
  tick();
  answerIds({"1", "2", "3"});
  const auto posted = alerts();
  ASSERT_EQ(posted.size(), 1u);
  const auto& alert = posted[0];
  EXPECT_EQ(alert.title, "Brevalo");
  EXPECT_EQ(alert.body, "2 yeni bildirim");
  EXPECT_EQ(alert.soundPath, "/res/kestrin_standard.wav");
  EXPECT_EQ(alert.identifier, "new-notices-esya");
  EXPECT_EQ(notificationService(alert.userInfo), "esya");
  // The count itself is shown as for any answer.
  EXPECT_EQ(fake.window().notices.text, "Bildirimler (3)");
  EXPECT_EQ(fake.ui.badge, 3);
}

TEST_F(NewNoticesTest, ALaterAlertReplacesTheEarlierOne) {
  loadWorkspace();
  answerIds({"1"});
  tick();
  answerIds({"1", "2"});
  tick();
  answerIds({"1", "2", "3", "4"});
  EXPECT_EQ(alertBodies(), (std::vector<std::string>{"Yeni bildirim", "2 yeni bildirim"}));
  EXPECT_EQ(alerts()[0].identifier, alerts()[1].identifier);
  ASSERT_EQ(fake.notifications.shown.size(), 1u);
  EXPECT_EQ(fake.notifications.shown[0].identifier, "new-notices-esya");
}

// The first answer for a page or service shows what the user sees there.
TEST_F(NewNoticesTest, TheFirstAnswerAfterAPageLoadOrServiceChangeIsOnlyTheBaseline) {
  loadWorkspace();
  answerIds({"1"});
  loadWorkspace();  // the same page again
  answerIds({"1", "2", "3"});
  EXPECT_TRUE(alerts().empty());
  tick();
  answerIds({"1", "2", "3", "4"});
  EXPECT_EQ(alertBodies(), std::vector<std::string>{"Yeni bildirim"});

  // Another service and its feed, without a page load in between.
  saveSession("evcil", "tok-v", workspaceOf("evcil"));
  app.service = "evcil";
  app.endpoint = origin() + "/api/desktop/customer-notifications?service=evcil";
  app.endpointService = "evcil";
  tick();
  answerIds({"1", "2", "3", "4", "5"});
  EXPECT_EQ(alerts().size(), 1u);
  tick();
  answerIds({"1", "2", "3", "4", "5", "6"});
  ASSERT_EQ(alerts().size(), 2u);
  EXPECT_EQ(alerts()[1].identifier, "new-notices-evcil");
}

TEST_F(NewNoticesTest, AnswersThatAreNotAcceptedNeitherAlertNorMoveTheBaseline) {
  loadWorkspace();
  answerIds({"1"});

  tick();
  answerFeed(HttpResponse{401, {}, ""});
  tick();
  answerFeed(std::nullopt);
  tick();
  ++app.generation;  // late: the page context changed meanwhile
  answerIds({"1", "2"});
  tick();
  const auto sentForEsya = feeds().back();
  app.service = "evcil";  // answered after the switch
  fake.http.answer(sentForEsya,
                   HttpResponse{200, {}, R"({"notifications":[{"id":"1"},{"id":"2"}]})"});
  fake.loop.drain();
  app.service = "esya";
  EXPECT_TRUE(alerts().empty());

  tick();
  answerIds({"1", "2"});
  EXPECT_EQ(alertBodies(), std::vector<std::string>{"Yeni bildirim"});
}

TEST_F(NewNoticesTest, NoAlertOnceAPushTokenExists) {
  loadWorkspace();
  answerIds({"1"});
  app.didRegisterForRemoteNotifications({0xab, 0x12});
  fake.loop.drain();
  tick();
  answerIds({"1", "2", "3"});
  EXPECT_TRUE(alerts().empty());
}

// While the window is active, the notification centre asks how to show it.
TEST_F(NewNoticesTest, NoBannerWhileTheWindowShowsThatService) {
  saveSession("evcil");
  EXPECT_EQ(app.willPresentNotification(newNoticesUserInfo("esya"), true), 0);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_notification_received")["service"], "esya");
  // Left for another service meanwhile: shown as that service's notifications are.
  EXPECT_EQ(app.willPresentNotification(newNoticesUserInfo("evcil"), true),
            presentBanner | presentBadge | presentSound);
}

TEST_F(NewNoticesTest, AClickOpensTheNoticesOfItsServiceAndMarkReadRemovesIt) {
  loadWorkspace();
  answerIds({"1"});
  tick();
  answerIds({"1", "2", "3"});
  ASSERT_EQ(alerts().size(), 1u);
  const auto presented = fake.window().presented;
  const auto loads = fake.web().loads.size();

  app.didOpenNotification(alerts()[0].userInfo, "token-1");
  fake.loop.drain();
  EXPECT_EQ(fake.window().activationTokens, std::vector<std::string>{"token-1"});
  EXPECT_GT(fake.window().presented, presented);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_notification_open")["service"], "esya");
  ASSERT_GT(fake.web().loads.size(), loads);
  EXPECT_EQ(fake.web().loads.back(), workspaceOf("esya"));
  const auto read = fake.http.to("/api/desktop/customer-notifications/read");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(Json::parse(*read[0]->request.body), (Json{{"ids", {"1", "2", "3"}}}));
  EXPECT_TRUE(fake.http.to("/api/ios/session/resume").empty());

  fake.http.answer(read[0], HttpResponse{200, {}, ""});
  fake.loop.drain();
  EXPECT_TRUE(fake.notifications.shown.empty());
  EXPECT_EQ(fake.notifications.removals.back(), std::vector<std::string>{"new-notices-esya"});
}

// An alert shown for another service (by an earlier run, or before the user
// left it) switches to that service, as its notifications do.
TEST_F(NewNoticesTest, AClickOnAnotherServicesAlertSwitchesToIt) {
  saveSession("evcil", "tok-v");
  app.didOpenNotification(newNoticesUserInfo("evcil"));
  EXPECT_EQ(app.service, "evcil");
  EXPECT_EQ(fake.preferences.values.at("selectedService"), "evcil");
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
  EXPECT_TRUE(fake.http.to("/read").empty());

  // Not a service it can switch to: the window only comes forward.
  app.saved["all"] = {{"token", "t"}};
  const auto presented = fake.window().presented;
  for (const char* key : {"all", "paket"}) app.didOpenNotification(newNoticesUserInfo(key));
  EXPECT_EQ(app.service, "evcil");
  EXPECT_EQ(fake.window().presented, presented + 2);
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
}

TEST_F(NewNoticesTest, LogoutRemovesTheAlert) {
  loadWorkspace();
  answerIds({"1"});
  tick();
  answerIds({"1", "2"});
  fake.notifications.shown.push_back({"other", {{"service", "evcil"}}, true});
  app.performLogout();
  fake.loop.drain();
  ASSERT_EQ(fake.notifications.shown.size(), 1u);
  EXPECT_EQ(fake.notifications.shown[0].identifier, "other");
}

}  // namespace
}  // namespace brevalo::test
