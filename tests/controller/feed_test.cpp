/*
 * Fires the controller's tick by hand and checks how it polls the notification feed, what an
 * answer changes in the window, badge and status item, and how notices are marked read. The tests
 * find a request in the fake network's list, answer it and drain the loop so that posted work has
 * run. The later tests leave the page while a request is in flight, by the ways listed in one
 * table, and check that the late answer changes nothing the user now sees.
 */
#include <functional>
#include <tuple>

#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class FeedTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    // Sets the fields an open customer page would have, so no test has to load one first.
    app.service = "esya";
    app.endpoint = origin() + "/api/desktop/customer-notifications?service=esya";
    app.endpointService = "esya";
    app.workspace = origin() + "/musteri-hesabim";
  }
  // Feed requests sent so far, oldest first; answered ones stay in the list, so back() is the
  // newest.
  std::vector<std::shared_ptr<FakeHttp::Pending>> feeds() {
    return fake.http.to("customer-notifications?service=esya");
  }
  void tick() {
    fake.loop.fireTimers();
    fake.loop.drain();
  }
  // Needs a feed request to have been sent, as back() has nothing to return otherwise. An empty
  // response stands for a request that got none.
  void answerFeed(std::optional<HttpResponse> response) {
    fake.http.answer(feeds().back(), std::move(response));
    fake.loop.drain();
  }
  static HttpResponse feed(const Json& items) {
    return {200, {}, Json{{"notifications", items}}.dump()};
  }
};

TEST_F(FeedTest, TickPollsTheFeedWithCookiesAndAtMostOneRequestInFlight) {
  fake.window().cookieStore.cookies.push_back(makeCookie("sid", "1", "app.brevalo.com.tr"));
  tick();
  tick();
  ASSERT_EQ(feeds().size(), 1u);
  const auto& request = feeds()[0]->request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(
      request.headers,
      (Headers{{"Origin", origin()}, {"Content-Type", "application/json"}, {"Cookie", "sid=1"}}));
  EXPECT_TRUE(app.polling);
  // A request that fails must also clear polling, or no later tick would send another.
  answerFeed(std::nullopt);
  EXPECT_FALSE(app.polling);
  tick();
  EXPECT_EQ(feeds().size(), 2u);
}

TEST_F(FeedTest, NumericIdsAreKeptInTheirDecimalForm) {
  tick();
  // 43.0 has to give the same text as the integer 43, and the last id is too large for 32 bits.
  answerFeed(feed({{{"id", 43.0}}, {{"id", 1.5}}, {{"id", -7.0}}, {{"id", 12345678901}}}));
  EXPECT_EQ(app.ids, (std::vector<std::string>{"43", "1.5", "-7", "12345678901"}));
}

TEST_F(FeedTest, AcceptedFeedSetsIdsTitleButtonBadgeAndStatusItem) {
  tick();
  // The count is of items, the ids only of items that have one: three items here give a count of 3
  // and two ids.
  answerFeed(feed({{{"id", 42}}, {{"title", "no id"}}, {{"id", "a-7"}}}));
  EXPECT_EQ(app.ids, (std::vector<std::string>{"42", "a-7"}));
  EXPECT_EQ(fake.window().notices.text, "Bildirimler (3)");
  EXPECT_TRUE(fake.window().notices.visible);
  EXPECT_EQ(fake.ui.badge, 3);
  EXPECT_EQ(fake.ui.status->title, " 3");
  EXPECT_EQ(fake.ui.status->tooltip, "Brevalo · 3 bekleyen işlem");
  EXPECT_EQ(fake.ui.status->label, "Brevalo, 3 bekleyen işlem");
  EXPECT_EQ(fake.preferences.values.at("diagnostic_notification_count")["count"], 3);

  tick();
  // At zero the button still gets its text but is hidden, and the badge is removed instead of
  // showing 0.
  answerFeed(feed(Json::array()));
  EXPECT_TRUE(app.ids.empty());
  EXPECT_EQ(fake.window().notices.text, "Bildirimler (0)");
  EXPECT_FALSE(fake.window().notices.visible);
  EXPECT_EQ(fake.ui.badge, std::nullopt);
  EXPECT_EQ(fake.ui.status->title, "");
}

TEST_F(FeedTest, UnusableAnswersKeepTheCountShown) {
  tick();
  answerFeed(feed({{{"id", 1}}, {{"id", 2}}}));
  // None of these may replace the 2 already shown. The list of plain numbers would give 3 if its
  // entries were counted without checking that they are objects.
  const std::vector<std::optional<HttpResponse>> answers = {
      std::nullopt,
      HttpResponse{500, {}, "x"},
      HttpResponse{302, {}, ""},
      HttpResponse{200, {}, std::nullopt},
      HttpResponse{200, {}, "not json"},
      HttpResponse{200, {}, R"({"notifications":{}})"},
      HttpResponse{200, {}, R"({"notifications":[1,2,3]})"},
      HttpResponse{200, {}, R"({"items":[]})"},
  };
  for (const auto& answer : answers) {
    tick();
    answerFeed(answer);
    EXPECT_EQ(app.ids, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(fake.window().notices.text, "Bildirimler (2)");
    EXPECT_EQ(fake.ui.badge, 2);
    EXPECT_FALSE(fake.window().panel);
    EXPECT_FALSE(app.polling);
  }
}

TEST_F(FeedTest, RefusedFeedShowsThePanelAndKeepsTheCount) {
  tick();
  answerFeed(feed({{{"id", 1}}}));
  for (int status : {401, 403}) {
    tick();
    answerFeed(HttpResponse{status, {}, ""});
    ASSERT_TRUE(fake.window().panel);
    // Unlike the failures above, a refusal is put to the user, with a retry, while the last known
    // count stays.
    EXPECT_EQ(fake.window().panel->message, "Hesap erişimi doğrulanamadı.");
    EXPECT_TRUE(fake.window().panel->retry);
    EXPECT_EQ(fake.window().notices.text, "Bildirimler (1)");
    EXPECT_EQ(fake.ui.badge, 1);
  }
}

TEST_F(FeedTest, LateAnswerAfterTheContextChangedIsDropped) {
  tick();
  // Moving the generation on plays the part of a change of page or service: the answer belongs to
  // the number its request was sent under and is dropped once that has changed. polling must still
  // be cleared, or the feed would not be asked again.
  ++app.generation;
  answerFeed(feed({{{"id", 1}}}));
  EXPECT_TRUE(app.ids.empty());
  EXPECT_EQ(fake.window().notices.text, "Bildirimler");
  EXPECT_FALSE(app.polling);
}

TEST_F(FeedTest, NoFeedNoRequestButTheSnapshotIsStillTaken) {
  app.endpoint.clear();
  // The fields are the identifier, the userInfo and whether it has a sound; the snapshot keeps
  // only the service and the sound.
  fake.notifications.shown = {{"n1", {{"service", "esya"}}, true}};
  tick();
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_EQ(fake.preferences.values.at("diagnostic_delivered"),
            (Json{{{"service", "esya"}, {"has_sound", true}}}));
  fake.notifications.shown.clear();
  tick();
  EXPECT_EQ(fake.preferences.values.at("diagnostic_delivered"), Json::array());
}

TEST_F(FeedTest, MarkReadSendsIdsAsTextsOnlyForTheCustomerFeed) {
  // Only the first belongs to the esya feed; the last names no service and must be left alone as
  // well.
  fake.notifications.shown = {{"mine", {{"service", "esya"}}, false},
                              {"theirs", {{"service", "paket"}}, false},
                              {"none", Json::object(), false}};
  tick();
  answerFeed(feed({{{"id", 42}}, {{"id", "x"}}, {{"note", 1}}}));
  const auto before = app.generation;
  app.perform(Action::openNotices);
  fake.loop.drain();
  auto marks = fake.http.to("/api/desktop/customer-notifications/read");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(Json::parse(*marks[0]->request.body), (Json{{"ids", {"42", "x"}}}));
  EXPECT_EQ(marks[0]->request.method, "POST");

  fake.http.answer(marks[0], HttpResponse{200, {}, ""});
  fake.loop.drain();
  // The new generation makes any feed answer asked for before the marking a late one, so it cannot
  // bring the read notices back.
  EXPECT_EQ(app.generation, before + 1);
  EXPECT_TRUE(app.ids.empty());
  EXPECT_FALSE(fake.window().notices.visible);
  // Marking read hides the button and leaves its old text, which the next accepted feed answer
  // replaces.
  EXPECT_EQ(fake.window().notices.text, "Bildirimler (3)");
  EXPECT_EQ(fake.ui.badge, std::nullopt);
  EXPECT_EQ(fake.notifications.removals, (std::vector<std::vector<std::string>>{{"mine"}}));
}

TEST_F(FeedTest, MarkReadFailureKeepsTheIdsForTheNextTry) {
  tick();
  answerFeed(feed({{{"id", 1}}}));
  app.markNoticesRead();
  fake.loop.drain();
  fake.http.answer(fake.http.sent.back(), HttpResponse{500, {}, ""});
  fake.loop.drain();
  EXPECT_EQ(app.ids, std::vector<std::string>{"1"});
  app.markNoticesRead();
  fake.loop.drain();
  EXPECT_EQ(fake.http.to("/read").size(), 2u);
}

TEST_F(FeedTest, OtherFeedsAreNeverMarkedRead) {
  // With an id present, only the address of the feed can keep these requests back; further down it
  // is the reverse, the right feed with no ids.
  app.ids = {"1"};
  for (const std::string& feedUrl : {origin() + "/api/mobile/notifications?sid=9",
                                     origin() + "/api/delivery/notifications/manager/42"}) {
    app.endpoint = feedUrl;
    app.markNoticesRead();
  }
  app.endpoint = origin() + "/api/desktop/customer-notifications?service=esya";
  app.ids.clear();
  app.markNoticesRead();
  fake.loop.drain();
  EXPECT_TRUE(fake.http.sent.empty());
}

// The ways the user leaves the page whose feed or notices a request was
// about, while that request is still in flight. `earlier` runs before the
// request is sent, `leave` after.
using Step = std::function<void(AppDelegate&, FakePlatform&)>;
struct Leaving {
  const char* name;
  Step earlier;
  Step leave;
};

Step openNotificationOf(const std::string& key) {
  return [key](AppDelegate& app, FakePlatform& fake) {
    app.didOpenNotification({{"service", key}, {"path", "/ws/" + key}});
    fake.loop.drain();
  };
}

// The first step may be null and is then skipped. The names become part of test names, so they
// hold only letters and digits.
const Leaving kLeavings[] = {
    {"NotificationOfAnotherService", nullptr, openNotificationOf("paket")},
    // The resume waits for the one in flight; the service switches at once.
    {"NotificationWhileAResumeIsUnderWay", openNotificationOf("evcil"),
     openNotificationOf("paket")},
    {"ServiceChosenOnTheHomePage", nullptr,
     [](AppDelegate& app, FakePlatform& fake) {
       app.chooseService("adisyon");
       fake.loop.drain();
     }},
    {"Logout", nullptr,
     [](AppDelegate& app, FakePlatform& fake) {
       app.performLogout();
       fake.loop.drain();
     }},
    {"PageWithAnotherFeed", nullptr,
     [](AppDelegate& app, FakePlatform& fake) {
       app.webViewDidFinishNavigation(WebViewId::web,
                                      testSettings().serviceOrigin + "/paket/isletme/7");
       fake.loop.drain();
     }},
};

std::string leavingName(const Leaving& leaving) { return leaving.name; }

// The esya page shows two notices; other services have saved sessions, and
// the notification centre shows notifications of every service.
class LeavingTest : public FeedTest {
 protected:
  void arrange(const Leaving& leaving) {
    saveSession("evcil");
    saveSession("paket");
    fake.notifications.shown = {{"e1", {{"service", "esya"}}, false},
                                {"v1", {{"service", "evcil"}}, false},
                                {"p1", {{"service", "paket"}}, false},
                                {"a1", {{"service", "adisyon"}}, false}};
    tick();
    answerFeed(feed({{{"id", 1}}, {{"id", 2}}}));
    if (leaving.earlier) leaving.earlier(app, fake);
  }
};

class LateMarkReadTest : public LeavingTest, public ::testing::WithParamInterface<Leaving> {};

// Marking read concerns the notices of the page it was sent from: answered
// once the user is elsewhere, it must not touch the notifications, badge or
// notices now shown.
TEST_P(LateMarkReadTest, LeavesWhatIsShownNowAlone) {
  arrange(GetParam());
  app.markNoticesRead();
  fake.loop.drain();
  auto marks = fake.http.to("/api/desktop/customer-notifications/read");
  ASSERT_EQ(marks.size(), 1u);
  GetParam().leave(app, fake);
  // Leaving may itself remove notifications, so the record is cleared and the values below are
  // read after it: only what the late answer changes is tested.
  fake.notifications.removals.clear();
  const auto notifications = fake.notifications.shown.size();
  const auto badge = fake.ui.badge;
  const auto ids = app.ids;
  const auto noticesShown = fake.window().notices.visible;

  // A success, since that is the answer that clears the ids and removes notifications when the
  // page is still open.
  fake.http.answer(marks[0], HttpResponse{200, {}, ""});
  fake.loop.drain();
  EXPECT_TRUE(fake.notifications.removals.empty());
  EXPECT_EQ(fake.notifications.shown.size(), notifications);
  EXPECT_EQ(fake.ui.badge, badge);
  EXPECT_EQ(app.ids, ids);
  EXPECT_EQ(fake.window().notices.visible, noticesShown);
}

INSTANTIATE_TEST_SUITE_P(Leaving, LateMarkReadTest, ::testing::ValuesIn(kLeavings),
                         [](const auto& p) { return leavingName(p.param); });

class LateRefusalTest : public LeavingTest,
                        public ::testing::WithParamInterface<std::tuple<Leaving, int>> {};

// A refusal of the feed of a page the user has left says nothing about where
// the user is now.
TEST_P(LateRefusalTest, ShowsNoPanel) {
  const auto& [leaving, status] = GetParam();
  // The request goes out from the page; then the user leaves it in every
  // step of the way (a feed left behind is not polled at all: LeftFeedTest).
  arrange({leaving.name, nullptr, leaving.leave});
  tick();
  // With nothing in flight the rest would pass without testing anything.
  ASSERT_TRUE(app.polling);
  auto request = feeds().back();
  if (leaving.earlier) leaving.earlier(app, fake);
  leaving.leave(app, fake);
  // Leaving can put up a panel of its own. The count would show a second panel and the flag one
  // taken away, so both are compared with their state after leaving.
  const auto panels = fake.window().panelsShown;
  const bool panelShown = fake.window().panel.has_value();
  fake.http.answer(request, HttpResponse{status, {}, ""});
  fake.loop.drain();
  EXPECT_EQ(fake.window().panelsShown, panels);
  EXPECT_EQ(fake.window().panel.has_value(), panelShown);
  EXPECT_FALSE(app.polling);
}

// Five ways to leave with two statuses give ten tests, with names such as Logout_401.
INSTANTIATE_TEST_SUITE_P(Leaving, LateRefusalTest,
                         ::testing::Combine(::testing::ValuesIn(kLeavings),
                                            ::testing::Values(401, 403)),
                         [](const auto& p) {
                           return leavingName(std::get<0>(p.param)) + "_" +
                                  std::to_string(std::get<1>(p.param));
                         });

class LeftFeedTest : public LeavingTest, public ::testing::WithParamInterface<Leaving> {};

// Once the user has left the page, its feed is not the current service's:
// until the next page with a feed loads, the tick must not poll it, so that
// its refusal cannot speak for the service now resuming.
TEST_P(LeftFeedTest, IsNotPolledAgain) {
  arrange(GetParam());
  GetParam().leave(app, fake);
  // The feed request from arrange() was answered, so the rule of one request at a time cannot
  // explain a missing poll. feeds() matches the esya address only, so polls of another page's feed
  // do not count.
  const auto polled = feeds().size();
  tick();
  tick();
  EXPECT_EQ(feeds().size(), polled);
}

INSTANTIATE_TEST_SUITE_P(Leaving, LeftFeedTest, ::testing::ValuesIn(kLeavings),
                         [](const auto& p) { return leavingName(p.param); });

}  // namespace
}  // namespace brevalo::test
