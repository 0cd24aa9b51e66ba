// Pausing the desktop alerts from the menus.

#include "notifications/notice_pause.h"

#include "fixture.h"
#include "notifications/presentation_rules.h"

namespace brevalo::test {
namespace {

using namespace std::chrono;
using Json = nlohmann::json;

TimePoint at(long long epochSeconds) { return TimePoint(seconds(epochSeconds)); }

// 2025-01-31 in Istanbul (UTC+3) unless a case says otherwise.
TEST(NoticePauseRules, WhenEachPauseEnds) {
  struct Case {
    const char* name;
    NoticePause pause;
    long long now;  // seconds since the epoch
    int offsetHours;
    std::optional<long long> end;
  };
  const Case cases[] = {
      {"an hour", NoticePause::anHour, 1738314902, 3, 1738314902 + 3600},
      // 12:15 local: tomorrow 08:00 local is 05:00 UTC on 1 February.
      {"morning, by day", NoticePause::untilMorning, 1738314902, 3, 1738386000},
      // 23:30 local on the 31st: still the next day's morning.
      {"morning, late evening", NoticePause::untilMorning, 1738355400, 3, 1738386000},
      // 02:00 local on 1 February, in the small hours: that same morning.
      {"morning, small hours", NoticePause::untilMorning, 1738364400, 3, 1738386000},
      // 06:00 local on 1 February: the night is over, the next morning.
      {"morning, at six", NoticePause::untilMorning, 1738378800, 3, 1738386000 + 86400},
      // The same instant in New York is 04:15 local: that morning, 13:00 UTC.
      {"morning, New York", NoticePause::untilMorning, 1738314902, -5, 1738328400},
      {"until resumed", NoticePause::untilResumed, 1738314902, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto end = pauseEnd(c.pause, at(c.now), hours(c.offsetHours));
    ASSERT_EQ(end.has_value(), c.end.has_value());
    if (c.end) {
      EXPECT_EQ(duration_cast<seconds>(end->time_since_epoch()).count(), *c.end);
    }
  }
}

TEST(NoticePauseRules, TheMenuSaysUntilWhen) {
  const auto now = at(1738314902);  // 12:15 local
  struct Case {
    std::optional<StoredPause> pause;
    std::string title;
  };
  const Case cases[] = {
      {std::nullopt, "Bildirimler açık"},
      {StoredPause{}, "Bildirimleri aç (siz açana kadar duraklatıldı)"},
      {StoredPause{at(1738314902 + 3600)}, "Bildirimleri aç (duraklatma bitişi: bugün 13:15)"},
      {StoredPause{at(1738386000)}, "Bildirimleri aç (duraklatma bitişi: yarın 08:00)"},
      {StoredPause{at(1738386000 + 86400)}, "Bildirimleri aç (duraklatma bitişi: 02.02 08:00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(resumeNoticesTitle(c.pause, now, hours(3)), c.title);
  }
}

TEST(NoticePauseRules, StoredValuesThatHoldNoPauseAreNone) {
  EXPECT_FALSE(pauseFromStored(std::nullopt));
  EXPECT_FALSE(pauseFromStored(Json(false)));
  EXPECT_FALSE(pauseFromStored(Json("soon")));
  EXPECT_FALSE(pauseFromStored(Json(-5)));
  EXPECT_FALSE(pauseFromStored(Json(1e300)));
  EXPECT_FALSE(pauseFromStored(Json::object()));
  auto forever = pauseFromStored(Json(true));
  ASSERT_TRUE(forever);
  EXPECT_FALSE(forever->until);
  auto until = pauseFromStored(storedPause(at(1738386000)));
  ASSERT_TRUE(until && until->until);
  EXPECT_EQ(*until->until, at(1738386000));
}

class NoticePauseTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    saveSession("esya", "tok-e", workspace());
    app.service = "esya";
  }
  static std::string workspace() { return origin() + "/musteri-hesabim?service=esya"; }
  void loadWorkspace() {
    app.webViewDidFinishNavigation(WebViewId::web, workspace());
    fake.loop.drain();
  }
  void tick() {
    fake.loop.fireTimers();
    fake.loop.drain();
  }
  void answerIds(const std::vector<std::string>& ids) {
    Json items = Json::array();
    for (const auto& id : ids) items.push_back(Json{{"id", id}});
    fake.http.answer(fake.http.to("/api/desktop/customer-notifications?service=esya").back(),
                     HttpResponse{200, {}, Json{{"notifications", items}}.dump()});
    fake.loop.drain();
  }
  std::size_t alerts() const {
    std::size_t n = 0;
    for (const auto& request : fake.notifications.added) n += isNewNoticesAlert(request.userInfo);
    return n;
  }
  std::string resumeTitle(bool statusMenu) const {
    return fake.ui.menuEntry(Action::resumeNotices, statusMenu)->title;
  }
};

// While paused no alert is posted, but the count, the badge and the
// notices button follow the feed; at its time the pause ends by itself
// and the next news is alerted again.
TEST_F(NoticePauseTest, AnHourPauseSilencesAlertsOnlyAndEndsByItself) {
  EXPECT_EQ(resumeTitle(false), "Bildirimler açık");
  EXPECT_FALSE(fake.ui.menuEntry(Action::resumeNotices)->enabled);
  app.perform(Action::pauseNoticesForAnHour);
  EXPECT_EQ(fake.preferences.stored.at("noticesPausedUntil"), 1738314902 + 3600);
  for (bool statusMenu : {false, true}) {
    EXPECT_EQ(resumeTitle(statusMenu), "Bildirimleri aç (duraklatma bitişi: bugün 13:15)");
    EXPECT_TRUE(fake.ui.menuEntry(Action::resumeNotices, statusMenu)->enabled);
  }

  loadWorkspace();
  answerIds({"1"});
  tick();
  answerIds({"1", "2", "3"});
  EXPECT_EQ(alerts(), 0u);
  EXPECT_EQ(fake.window().notices.text, "Bildirimler (3)");
  EXPECT_EQ(fake.ui.badge, 3);
  // A notification arriving while the window is in front: badge only.
  EXPECT_EQ(app.willPresentNotification(Json{{"service", "esya"}, {"path", "/x"}}, true),
            presentBadge);

  fake.clock.time += minutes(59);
  tick();
  answerIds({"1", "2", "3", "4"});
  EXPECT_EQ(alerts(), 0u);

  fake.clock.time += minutes(1);
  tick();
  EXPECT_EQ(resumeTitle(true), "Bildirimler açık");
  EXPECT_FALSE(fake.preferences.stored.contains("noticesPausedUntil"));
  answerIds({"1", "2", "3", "4", "5"});
  EXPECT_EQ(alerts(), 1u);
}

TEST_F(NoticePauseTest, APauseUntilResumedLastsUntilTheUserEndsIt) {
  app.perform(Action::pauseNoticesUntilResumed);
  EXPECT_EQ(fake.preferences.stored.at("noticesPausedUntil"), true);
  fake.clock.time += days(30);
  loadWorkspace();
  answerIds({"1"});
  tick();
  answerIds({"1", "2"});
  EXPECT_EQ(alerts(), 0u);
  EXPECT_EQ(resumeTitle(false), "Bildirimleri aç (siz açana kadar duraklatıldı)");

  app.perform(Action::resumeNotices);
  EXPECT_EQ(resumeTitle(false), "Bildirimler açık");
  tick();
  answerIds({"1", "2", "3"});
  EXPECT_EQ(alerts(), 1u);
}

// The pause is in the preferences file: a new run finds it and says so.
TEST(NoticePauseRestart, APauseSurvivesARestart) {
  FakePlatform fake;
  {
    AppDelegate first{fake.platform, testSettings()};
    first.applicationDidFinishLaunching();
    first.perform(Action::pauseNoticesUntilMorning);
  }
  FakePlatform again;
  again.preferences.values = fake.preferences.stored;
  AppDelegate second{again.platform, testSettings()};
  second.applicationDidFinishLaunching();
  again.loop.drain();
  EXPECT_EQ(again.ui.menuEntry(Action::resumeNotices)->title,
            "Bildirimleri aç (duraklatma bitişi: yarın 08:00)");
  EXPECT_TRUE(second.noticesPaused());
}

}  // namespace
}  // namespace brevalo::test
