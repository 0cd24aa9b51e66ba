/*
 * Checks when the push token is registered with the server, for which service, and what becomes of
 * the answer. A check takes the token from the preferences, the feed and workspace from the
 * controller and the session token from the saved sessions, and posts them together. A good answer
 * carries a removal secret, which is saved with the service's session, while pushBinding remembers
 * the token and feed so that the next check sends nothing. If the session has changed before the
 * answer arrives, the registration is undone or the secret dropped. Other saved services are
 * registered in the same check, without needing a feed.
 */
#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class PushTest : public ControllerTest {
 protected:
  // Sets the state by hand after the launch instead of loading a page, so each test starts with
  // everything a registration needs and no registration sent. Tests then take single pieces away.
  void SetUp() override {
    launch();
    fake.preferences.values["installationID"] = "I";
    fake.preferences.values["pushToken"] = "00aa";
    app.service = "paket";
    saveSession("paket", "sess-p", origin() + "/paket/isletme/1/siparisler");
    app.endpoint = origin() + "/api/delivery/notifications/manager/1";
    app.endpointService = "paket";
    app.workspace = origin() + "/paket/isletme/1/siparisler";
  }
  // The removal path begins with this one, yet removals do not appear here: a test below expects
  // index 1 to be the second registration although a removal was sent in between.
  std::vector<std::shared_ptr<FakeHttp::Pending>> registrations() {
    return fake.http.to("/api/ios/push/devices");
  }
  std::vector<std::shared_ptr<FakeHttp::Pending>> removals() {
    return fake.http.to("/api/ios/push/devices/remove");
  }
  // Runs one binding check and lets its queued work finish. A request it sends stays open until
  // the test answers it, which is how the tests change state while one is in flight.
  void check() {
    app.bindPushDevice();
    fake.loop.drain();
  }
  void answer(const std::shared_ptr<FakeHttp::Pending>& p, std::optional<HttpResponse> r) {
    fake.http.answer(p, std::move(r));
    fake.loop.drain();
  }
  static HttpResponse secret(const std::string& s) {
    return {200, {}, Json{{"removal_secret", s}}.dump()};
  }
};

// While a resume of another service is under way the page, and so the feed
// and workspace, are still the old service's: nothing is registered for the
// new service with them.
TEST_F(PushTest, NoRegistrationForTheNextServiceWithThePagesFeed) {
  saveSession("esya", "sess-e", origin() + "/musteri-hesabim?service=esya");
  // The current service becomes "esya" at once, while endpoint, endpointService and workspace
  // still belong to "paket".
  app.resumeSession("esya");
  check();
  // Does not demand that nothing is sent, only that no request names the new service.
  for (const auto& registration : registrations()) {
    EXPECT_NE(Json::parse(*registration->request.body)["service"], "esya");
  }
  EXPECT_EQ(app.pushBinding, "");
}

TEST_F(PushTest, RegistersOnceWithCookiesAndKeepsTheRemovalSecret) {
  fake.window().cookieStore.cookies = {makeCookie("sid", "w", "app.brevalo.com.tr")};
  check();
  check();  // in flight: nothing more
  ASSERT_EQ(registrations().size(), 1u);
  const auto& request = registrations()[0]->request;
  // The web view's cookie is added as the last header, after the fixed ones.
  EXPECT_EQ(request.headers.back(), (std::pair<std::string, std::string>{"Cookie", "sid=w"}));
  EXPECT_EQ(Json::parse(*request.body),
            (Json{{"token", "00aa"},
                  {"platform", "macos"},
                  {"service", "paket"},
                  {"workspace", origin() + "/paket/isletme/1/siparisler"},
                  {"environment", "production"},
                  {"installation_id", "I"},
                  {"session_token", "sess-p"}}));
  answer(registrations()[0], secret("rm-1"));
  // The binding is the token and the feed address joined by a bar, so a change in either makes it
  // differ and leads to a new registration.
  EXPECT_EQ(app.pushBinding, "00aa|" + app.endpoint);
  EXPECT_EQ(app.saved["paket"]["removal"], "rm-1");
  // The secret must also reach the stored copy, not just memory, or it would be lost when the
  // program ends.
  EXPECT_EQ(Json::parse(*fake.secrets.item)["paket"]["removal"], "rm-1");
  EXPECT_EQ(fake.preferences.values.at("diagnostic_push_bound")["service"], "paket");
  EXPECT_EQ(fake.preferences.values.at("diagnostic_push_binding_response")["status"], 200);
  check();
  EXPECT_EQ(registrations().size(), 1u);
}

TEST_F(PushTest, NothingIsRegisteredWithoutTokenFeedOrWorkspace) {
  // One piece is missing in each of the three checks and the one before is put back first, so each
  // piece is shown to be required on its own.
  fake.preferences.values.erase("pushToken");
  check();
  fake.preferences.values["pushToken"] = "00aa";
  app.workspace.reset();
  check();
  app.workspace = origin() + "/w";
  app.endpoint.clear();
  check();
  EXPECT_TRUE(registrations().empty());
}

TEST_F(PushTest, NewTokenOrNewFeedRegistersAgainWithoutRemovingTheOld) {
  check();
  answer(registrations()[0], secret("s"));
  // The bytes 00 and aa give the text "00aa", which is already bound, so no request follows.
  app.didRegisterForRemoteNotifications({0x00, 0xaa});  // same token again
  fake.loop.drain();
  EXPECT_EQ(registrations().size(), 1u);
  app.didRegisterForRemoteNotifications({0x01});
  fake.loop.drain();
  ASSERT_EQ(registrations().size(), 2u);
  EXPECT_EQ(Json::parse(*registrations()[1]->request.body)["token"], "01");
  answer(registrations()[1], secret("s2"));
  // Same token, different feed: the third registration. The earlier ones are left in place, as the
  // empty removal list shows.
  app.endpoint = origin() + "/api/delivery/notifications/manager/2";
  check();
  EXPECT_EQ(registrations().size(), 3u);
  EXPECT_TRUE(removals().empty());
}

TEST_F(PushTest, FailedAnswersAreSentAgainAtTheNextCheck) {
  // No answer, an error status, a body without the secret, a secret that is not text, and a
  // success without a body. A 200 alone does not count as registered.
  const std::vector<std::optional<HttpResponse>> failures = {
      std::nullopt, HttpResponse{500, {}, ""}, HttpResponse{200, {}, "{}"},
      HttpResponse{200, {}, R"({"removal_secret":1})"}, HttpResponse{200, {}, std::nullopt}};
  for (std::size_t i = 0; i < failures.size(); ++i) {
    check();
    // Each round adds exactly one request: 1 after the first check, 5 after the last. That needs
    // both the in-flight flag cleared and the binding left empty after every failure.
    ASSERT_EQ(registrations().size(), i + 1);
    answer(registrations()[i], failures[i]);
    EXPECT_EQ(app.pushBinding, "");
    EXPECT_FALSE(fake.preferences.values.contains("diagnostic_push_bound"));
    EXPECT_FALSE(app.pushRegistering);
  }
}

TEST_F(PushTest, StaleRegistrationIsRemovedWithExactlyTheSentBodyAndTheSecret) {
  check();
  // Copied before the logout, because the session token it contains can no longer be looked up
  // afterwards.
  const auto sent = Json::parse(*registrations()[0]->request.body);
  app.saved.erase("paket");  // logged out while in flight
  answer(registrations()[0], secret("rm-9"));
  ASSERT_EQ(removals().size(), 1u);
  const auto& removal = removals()[0]->request;
  // The removal repeats the body as it was sent, old session token included, and adds only the
  // secret. Rebuilding it from the current state would lose that token.
  auto expected = sent;
  expected["removal_secret"] = "rm-9";
  EXPECT_EQ(Json::parse(*removal.body), expected);
  EXPECT_EQ(removal.headers, (Headers{{"Origin", origin()}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(app.pushBinding, "");
  EXPECT_FALSE(fake.preferences.values.contains("diagnostic_push_bound"));
}

TEST_F(PushTest, RegistrationBeforeTheSessionIsSavedIsAlwaysStale) {
  // With no session saved the request still goes out, carrying an empty session token.
  app.saved.clear();
  check();
  EXPECT_EQ(Json::parse(*registrations()[0]->request.body)["session_token"], "");
  saveSession("paket", "new");
  // The answer belongs to the empty token while "new" is now saved, so the two do not match and
  // the registration is removed. The next check registers with the real token.
  answer(registrations()[0], secret("s"));
  EXPECT_EQ(removals().size(), 1u);
  check();
  EXPECT_EQ(Json::parse(*registrations()[1]->request.body)["session_token"], "new");
}

TEST_F(PushTest, SwitchingServiceStoresTheSecretForTheOldServiceOnly) {
  check();
  // The session of "paket" is unchanged, so its secret is still worth keeping. The binding
  // describes the current service, which is now another, so it stays empty.
  app.service = "esya";
  answer(registrations()[0], secret("s-old"));
  EXPECT_EQ(app.saved["paket"]["removal"], "s-old");
  EXPECT_EQ(app.pushBinding, "");
}

TEST_F(PushTest, OtherSavedServicesAreRegisteredOncePerRunInPlainForm) {
  saveSession("esya", "se", origin() + "/musteri-hesabim");
  saveSession("evcil", "sv", origin() + "/musteri-hesabim?service=evcil");
  // Has a token and a workspace, so only its "_revoked_" key keeps it from being registered. The
  // "adisyon" entry after it is left out for want of a workspace.
  app.saved["_revoked_X"] = {{"token", "t"}, {"workspace", "w"}, {"service", "adisyon"}};
  app.saved["adisyon"] = {{"token", "no-workspace"}};
  app.endpoint.clear();  // only the other-service pass runs
  check();
  auto others = registrations();
  ASSERT_EQ(others.size(), 2u);
  // The plain form: unlike the current service's request, no web cookie goes along.
  EXPECT_EQ(others[0]->request.headers,
            (Headers{{"Origin", origin()}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(Json::parse(*others[0]->request.body)["service"], "esya");
  EXPECT_EQ(Json::parse(*others[0]->request.body)["session_token"], "se");
  EXPECT_EQ(Json::parse(*others[1]->request.body)["service"], "evcil");
  // Both requests are still unanswered, and being sent is enough to keep them from being sent
  // twice.
  check();
  EXPECT_EQ(registrations().size(), 2u);

  answer(others[0], std::nullopt);  // failed: sent again next time
  answer(others[1], secret("rm-evcil"));
  EXPECT_EQ(app.saved["evcil"]["removal"], "rm-evcil");
  check();
  // Two from the first pass plus one repeat: the failed "esya" is sent again, the confirmed
  // "evcil" is not.
  ASSERT_EQ(registrations().size(), 3u);
  EXPECT_EQ(Json::parse(*registrations()[2]->request.body)["service"], "esya");
}

TEST_F(PushTest, OtherServiceWhoseSessionChangedTriggersPendingRevocations) {
  saveSession("esya", "se");
  app.endpoint.clear();
  check();
  // The request in flight carries "se", so its answer no longer fits the saved session. The secret
  // is dropped and no removal is sent; instead the waiting revocation of "se" goes out as a
  // logout.
  saveSession("esya", "replaced");
  app.saved["_revoked_Y"] = {{"token", "se"}, {"service", "esya"}};
  answer(registrations()[0], secret("s"));
  EXPECT_EQ(fake.http.to("/api/ios/session/logout").size(), 1u);
  EXPECT_FALSE(app.saved["esya"].contains("removal"));
  EXPECT_TRUE(removals().empty());
}

TEST_F(PushTest, TokenArrivalStoresLowerCaseHexAndChecksTheBinding) {
  // 32 bytes become 64 hex digits. The first three cover the edge cases: 00 and 0a need their
  // leading zero, and ff must be in lower case.
  std::vector<unsigned char> token(32, 0x11);
  token[0] = 0x00;
  token[1] = 0x0A;
  token[2] = 0xFF;
  app.didRegisterForRemoteNotifications(token);
  fake.loop.drain();
  const auto text = fake.preferences.values.at("pushToken").get<std::string>();
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.substr(0, 6), "000aff");
  EXPECT_EQ(fake.preferences.values.at("diagnostic_apns_registered")["token_length"], 32);
  // Sent without a call to check(): the arrival of a token starts the binding itself.
  EXPECT_EQ(registrations().size(), 1u);
}

TEST_F(PushTest, AuthorizationAnswerIsRecordedAndOnlyAGrantRegisters) {
  app.handleNotificationAuthorization(false, "");
  fake.loop.drain();
  EXPECT_EQ(fake.preferences.values.at("diagnostic_notification_permission")["granted"], false);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_notification_permission")["error"], "");
  EXPECT_EQ(fake.push.registrations, 0);
  // A grant that comes with an error text still registers; the text is only recorded.
  app.handleNotificationAuthorization(true, "uyarı");
  EXPECT_EQ(fake.push.registrations, 0);  // registration happens later on the main loop
  fake.loop.drain();
  EXPECT_EQ(fake.push.registrations, 1);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_notification_permission")["error"], "uyarı");
}

TEST_F(PushTest, RegistrationFailureIsRecordedAndLoggedAndKeepsTheOldToken) {
  app.didFailToRegisterForRemoteNotifications("Bu masaüstünde anlık bildirim hizmeti yok");
  EXPECT_EQ(fake.preferences.values.at("diagnostic_apns_failed")["error"],
            "Bu masaüstünde anlık bildirim hizmeti yok");
  EXPECT_EQ(fake.log.lines.back(), "APNs: Bu masaüstünde anlık bildirim hizmeti yok");
  // The stored token survives the failure, so bindings can go on using it.
  EXPECT_EQ(fake.preferences.values.at("pushToken"), "00aa");
}

}  // namespace
}  // namespace brevalo::test
