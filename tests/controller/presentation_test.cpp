/*
 * Checks how the controller presents, opens, clears and creates desktop notifications, and what it
 * writes down about them. The tests call the controller directly and read the outcome from the
 * fakes: the window, the HTTP requests, the preferences and the notification list. Diagnostic
 * records are kept in the preferences under "diagnostic_" plus the event name, so a later record
 * of the same event replaces the earlier one. The fixture's launch already presents the window
 * once, which is why the expected counts of presentations start from one.
 */
#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class PresentationTest : public ControllerTest {
 protected:
  void SetUp() override { launch(); }
};

TEST_F(PresentationTest, ShownInFrontOnlyForSavedServices) {
  saveSession("paket");
  struct Case {
    Json userInfo;
    bool sound;
    int options;
    const char* recorded;
  };
  // Only "paket" has a session, so the other rows give 0 even with sound on. For the saved service
  // the sound flag alone makes the difference between 19 and 17. A service that is missing or is
  // not text is recorded as an empty string.
  for (const auto& c : std::vector<Case>{
           {{{"service", "paket"}}, true, 19, "paket"},
           {{{"service", "paket"}}, false, 17, "paket"},
           {{{"service", "esya"}}, true, 0, "esya"},
           {{{"service", 5}}, true, 0, ""},
           {Json::object(), false, 0, ""},
       }) {
    SCOPED_TRACE(c.userInfo.dump());
    EXPECT_EQ(app.willPresentNotification(c.userInfo, c.sound), c.options);
    // A record is written for suppressed notifications too: at() would throw on the first row if
    // there were none, and the service check would find the previous row's value if a later one
    // were skipped.
    auto record = fake.preferences.values.at("diagnostic_notification_received");
    EXPECT_EQ(record["service"], c.recorded);
    EXPECT_EQ(record["has_sound"], c.sound);
  }
}

TEST_F(PresentationTest, OpeningSwitchesToASavedServiceWhenThePathIsAServicePath) {
  saveSession("paket", "tok-p");
  app.didOpenNotification({{"service", "paket"}, {"path", "/paket/isletme/1"}});
  // One presentation from the launch and one from the click.
  EXPECT_EQ(fake.window().presented, 2);
  EXPECT_EQ(app.service, "paket");
  EXPECT_EQ(fake.preferences.values.at("selectedService"), "paket");
  // The switch goes through a session resume; selecting the service alone would not send this
  // request.
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_notification_open")["service"], "paket");
}

TEST_F(PresentationTest, TheClicksActivationTokenIsUsedToBringTheWindowForward) {
  saveSession("paket", "tok-p");
  app.didOpenNotification({{"service", "paket"}, {"path", "/"}}, "xdg-token-7");
  EXPECT_EQ(fake.window().activationTokens, std::vector<std::string>{"xdg-token-7"});
  EXPECT_EQ(app.service, "paket");
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
  // Without a token the window comes forward as it always does.
  app.didOpenNotification({{"service", "paket"}, {"path", "/"}});
  EXPECT_EQ(fake.window().activationTokens.size(), 1u);
  // The launch, the click with a token and the click without one: a token changes how the window
  // is raised, but the click still counts as a presentation.
  EXPECT_EQ(fake.window().presented, 3);
}

TEST_F(PresentationTest, OpeningWithABadPathOrServiceOnlyBringsTheWindowForward) {
  saveSession("paket");
  // Gives "all" a token, so its row below is turned down for being "all" and not for lacking a
  // session.
  app.saved["all"] = {{"token", "t"}};
  // A path has to be text starting with a single slash. Two slashes would be read as a host name
  // when resolved as a URL, and "paket" without a slash is a relative path. The rows with a good
  // path fail on the service instead.
  for (const auto& userInfo : std::vector<Json>{
           {{"service", "paket"}, {"path", "//evil.example/x"}},
           {{"service", "paket"}, {"path", "paket"}},
           {{"service", "paket"}},
           {{"service", "paket"}, {"path", 5}},
           {{"service", "all"}, {"path", "/"}},
           {{"service", "ceppos"}, {"path", "/"}},
           {{"service", "esya"}, {"path", "/"}},  // no saved session
           {{"path", "/"}},
       }) {
    SCOPED_TRACE(userInfo.dump());
    app.didOpenNotification(userInfo);
  }
  EXPECT_EQ(app.service, "all");
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_FALSE(fake.preferences.values.contains("selectedService"));
  // The launch plus the eight rows: a refused target still brings the window forward, once per
  // click.
  EXPECT_EQ(fake.window().presented, 9);
}

TEST_F(PresentationTest, ClearingRemovesOnlyTheServicesNotifications) {
  // The match on the service is exact: "b" differs only in case and stays, and "c" names no
  // service. The flag at the end plays no part, since "a" has false, "d" has true, and both go.
  app.clearServiceNotifications({{"a", {{"service", "esya"}}, false},
                                 {"b", {{"service", "Esya"}}, false},
                                 {"c", Json::object(), false},
                                 {"d", {{"service", "esya"}}, true}},
                                "esya");
  // An empty list still reaches the notification service as a removal of nothing, seen as the
  // second, empty entry below.
  app.clearServiceNotifications({}, "esya");
  EXPECT_EQ(fake.notifications.removals, (std::vector<std::vector<std::string>>{{"a", "d"}, {}}));
}

TEST_F(PresentationTest, TestNotificationCarriesServicePathSoundAndNewIdentifiers) {
  app.service = "evcil";
  fake.notifications.current = {2, 2, 1, 0, 2};
  // Performed twice so that the two identifiers can be compared below.
  app.perform(Action::testNotification);
  app.perform(Action::testNotification);
  fake.loop.drain();
  ASSERT_EQ(fake.notifications.added.size(), 2u);
  const auto& n = fake.notifications.added[0];
  EXPECT_EQ(n.title, "Brevalo bildirim testi");
  EXPECT_EQ(n.body, "Mac bildirim ve ses kontrolü");
  EXPECT_EQ(n.soundPath, "/res/kestrin_standard.wav");
  EXPECT_EQ(n.userInfo, (Json{{"service", "evcil"}, {"path", "/"}}));
  EXPECT_NE(n.identifier, fake.notifications.added[1].identifier);
  // Success is recorded as an empty error text, so the key exists after either outcome.
  EXPECT_EQ(fake.preferences.values.at("diagnostic_local_test")["error"], "");
  auto settings = fake.preferences.values.at("diagnostic_notification_settings");
  EXPECT_EQ(settings["authorization"], 2);
  EXPECT_EQ(settings["sound"], 1);
  EXPECT_EQ(settings["center"], 2);

  // The failure comes back through the loop and replaces the empty error of the earlier runs.
  fake.notifications.addError = "Bildirim sunucusu yok";
  app.testNotification();
  fake.loop.drain();
  EXPECT_EQ(fake.preferences.values.at("diagnostic_local_test")["error"], "Bildirim sunucusu yok");
}

TEST_F(PresentationTest, StatusReportIsShownAsAnAlert) {
  // Updating the badge writes the notification_count record that the report must end with. Its
  // fields appear in alphabetical order because nlohmann::json sorts object keys by default.
  app.updateBadge(4);
  app.perform(Action::notificationStatus);
  ASSERT_EQ(fake.window().alerts.size(), 1u);
  EXPECT_EQ(fake.window().alerts[0].message, "Bildirim durumu");
  EXPECT_TRUE(fake.window().alerts[0].informative.ends_with(
      "notification_count: at=2025-01-31T09:15:02Z, count=4, event=notification_count"));
}

// Uses the base fixture without launch(), so nothing a launch might log can disturb the exact
// comparison of log lines.
TEST_F(ControllerTest, DiagnosticsLogTheEventNameOnlyAndKeepTheLatestRecord) {
  // The caller's own "event" and "at" must lose to the recorder's values; otherwise a payload
  // could pass for another event or time.
  app.recordDiagnostic("resume", {{"service", "x"}, {"event", "spoof"}, {"at", "then"}});
  app.recordDiagnostic("resume", {{"status", 5}});
  EXPECT_EQ(fake.log.lines, (std::vector<std::string>{"Brevalo Mac resume", "Brevalo Mac resume"}));
  // The second record replaces the first as a whole: "service" from the first call is gone, not
  // merged in.
  EXPECT_EQ(fake.preferences.values.at("diagnostic_resume"),
            (Json{{"status", 5}, {"event", "resume"}, {"at", "2025-01-31T09:15:02Z"}}));
  app.recordDiagnostic("website_home_blocked", {});
  EXPECT_EQ(fake.preferences.values.at("diagnostic_website_home_blocked"),
            (Json{{"event", "website_home_blocked"}, {"at", "2025-01-31T09:15:02Z"}}));
}

}  // namespace
}  // namespace brevalo::test
