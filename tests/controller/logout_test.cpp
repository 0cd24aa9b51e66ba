/*
 * Drives a logout through the controller on fakes and checks what is sent, cleared, kept and
 * shown. The fixture builds a signed-in state and loads the workspace page; a test alters that
 * state where it needs to, calls confirm() with an alert answer, then inspects the app's fields
 * and the fakes. Requests stay pending until a test answers or fails them, so what is checked
 * right after confirm() depends on no server response.
 */
#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class LogoutTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    fake.preferences.values["pushToken"] = "00aa";
    fake.preferences.values["selectedService"] = "esya";
    app.service = "esya";
    saveSession("esya", "tok", origin() + "/musteri-hesabim");
    app.saved["esya"]["removal"] = "rm";
    app.endpoint = origin() + "/api/desktop/customer-notifications?service=esya";
    app.endpointService = "esya";
    app.workspace = origin() + "/musteri-hesabim";
    app.ids = {"1"};
    app.pushBinding = "00aa|x";
    app.otherBindings = {"k"};
    // One notification of the service being left and one of another, so that removing too many
    // would show.
    fake.notifications.shown = {{"e", {{"service", "esya"}}, false},
                                {"p", {{"service", "paket"}}, false}};
    app.loadServicePage(*app.workspace);
  }
  // The answer is a button index: 0 is "Çıkış yap", 1 is "Vazgeç". A failed ASSERT here leaves
  // only this helper, not the calling test.
  void confirm(int answer) {
    app.perform(Action::confirmLogout);
    ASSERT_EQ(fake.window().alerts.size(), 1u);
    const auto& alert = fake.window().alerts[0];
    EXPECT_EQ(alert.message, "Bu hesaptan çıkış yapılsın mı?");
    EXPECT_EQ(alert.informative, "Bu hizmetin bildirimleri durur.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Çıkış yap", "Vazgeç"}));
    fake.window().answerAlert(answer);
    fake.loop.drain();
  }
};

TEST_F(LogoutTest, CancelChangesNothing) {
  const auto saved = app.saved;
  const auto generation = app.generation;
  confirm(1);
  // -1 matches neither button and must count as a cancel too.
  confirm(-1);
  EXPECT_EQ(app.saved, saved);
  EXPECT_EQ(app.generation, generation);
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_TRUE(fake.preferences.values.contains("selectedService"));
}

TEST_F(LogoutTest, ConfirmedLogoutEndsTheLocalSessionAtOnce) {
  const auto generation = app.generation;
  confirm(0);
  // Push removal with the secret, then the revocation.
  auto removal = fake.http.to("/api/ios/push/devices/remove");
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(Json::parse(*removal[0]->request.body),
            (Json{{"token", "00aa"},
                  {"installation_id", app.installationIdentifier()},
                  {"service", "esya"},
                  {"environment", "production"},
                  {"workspace", origin() + "/musteri-hesabim"},
                  {"removal_secret", "rm"}}));
  // No completion handler: the local logout does not wait for the removal's result.
  EXPECT_FALSE(removal[0]->completion);
  EXPECT_EQ(fake.http.to("/api/ios/session/logout").size(), 1u);
  EXPECT_FALSE(app.saved.contains("esya"));
  EXPECT_EQ(app.pushBinding, "");
  EXPECT_EQ(app.otherBindings, std::set<std::string>{"k"});
  // The new generation lets answers to requests begun before the logout be told apart as late.
  EXPECT_EQ(app.generation, generation + 1);
  EXPECT_EQ(app.endpoint, "");
  EXPECT_FALSE(app.workspace);
  EXPECT_TRUE(app.ids.empty());
  // The service stays current in memory; only the stored selection goes.
  EXPECT_EQ(app.service, "esya");
  EXPECT_FALSE(fake.window().notices.visible);
  EXPECT_FALSE(fake.window().resume.visible);
  EXPECT_EQ(fake.notifications.removals, (std::vector<std::vector<std::string>>{{"e"}}));
  EXPECT_EQ(fake.ui.badge, std::nullopt);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_notification_count")["count"], 0);
  EXPECT_FALSE(fake.preferences.values.contains("selectedService"));
  EXPECT_TRUE(fake.home().visible);
  EXPECT_FALSE(fake.web().visible);
  EXPECT_EQ(fake.home().loads.back(), "file:///res/home.html");
}

TEST_F(LogoutTest, WithoutSavedSessionOrTokenOnlyTheLocalSideRuns) {
  app.saved.clear();
  fake.preferences.values.erase("pushToken");
  confirm(0);
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_EQ(app.pushBinding, "00aa|x");  // untouched without a token
  EXPECT_EQ(app.endpoint, "");
  EXPECT_FALSE(fake.preferences.values.contains("selectedService"));
  EXPECT_TRUE(fake.home().visible);
}

TEST_F(LogoutTest, ServiceWithoutRemovalSecretSendsAnEmptyOne) {
  app.saved["esya"].erase("removal");
  confirm(0);
  auto removal = fake.http.to("/api/ios/push/devices/remove");
  ASSERT_EQ(removal.size(), 1u);
  // A field left out would read as null and fail here: it has to be present and empty.
  EXPECT_EQ(Json::parse(*removal[0]->request.body)["removal_secret"], "");
}

TEST_F(LogoutTest, OfflineLogoutKeepsTheRevocationUntilTheServiceIsBack) {
  confirm(0);
  // The revocation is sent after the push removal, so it is the last request.
  fake.http.fail(fake.http.sent.size() - 1);
  fake.loop.drain();
  ASSERT_TRUE(fake.secrets.item);
  auto vault = Json::parse(*fake.secrets.item);
  ASSERT_EQ(vault.size(), 1u);
  EXPECT_EQ(vault.begin()->at("service"), "esya");
  // Becoming active retries the stored revocation; back() below picks that retry, not the failed
  // first attempt.
  app.applicationDidBecomeActive();
  fake.http.answer(fake.http.to("/api/ios/session/logout").back(), HttpResponse{200, {}, ""});
  fake.loop.drain();
  // Success empties the vault but leaves the item itself in place.
  EXPECT_EQ(fake.secrets.item, "{}");
}

}  // namespace
}  // namespace brevalo::test
