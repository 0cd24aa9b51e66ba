// The vault, revocation and the exchange on the fakes.

#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

// Each blob is loaded by calling loadSavedSessions directly, without a launch. The content is
// accepted or refused as a whole: a number as token, a bare string as record, an array at the top
// and broken JSON all leave nothing saved.
TEST_F(ControllerTest, VaultLoadsOnlyAnObjectOfTextRecordsAndKeepsAnythingElseAside) {
  struct Case {
    const char* blob;
    bool loads;
  };
  for (
      auto [blob, loads] : std::initializer_list<Case>{
          {R"({"esya":{"token":"t","workspace":"w"},"_revoked_X":{"token":"u","service":"paket"}})",
           true},
          {"{}", true},
          {R"({"esya":{"token":5}})", false},
          {R"({"esya":"t"})", false},
          {R"([{"token":"t"}])", false},
          {"not json", false},
          {"", false}}) {
    SCOPED_TRACE(blob);
    // Fresh fakes for each blob, so the single aside copy and the single log line checked below
    // can only come from this pass.
    FakePlatform f;
    AppDelegate a{f.platform, testSettings()};
    f.secrets.item = blob;
    a.loadSavedSessions();
    f.loop.drain();
    if (loads) {
      // Both sides are compared as JSON values, so the order of keys in the blob does not matter
      // here.
      EXPECT_EQ(Json(a.saved), Json::parse(blob));
      EXPECT_EQ(f.secrets.item, blob);  // read, not rewritten
      EXPECT_TRUE(f.secrets.aside.empty());
    } else {
      // The unreadable content is kept beside our item before the item
      // starts again from empty.
      EXPECT_TRUE(a.saved.empty());
      // Comparing the whole map shows that exactly one copy was made and that it holds the blob
      // unchanged, under the same name the log line gives.
      EXPECT_EQ(f.secrets.aside,
                (std::map<std::string, std::string>{{"services.broken-20250131T091502Z", blob}}));
      EXPECT_EQ(f.secrets.item, "{}");
      ASSERT_EQ(f.log.lines.size(), 1u);
      EXPECT_EQ(f.log.lines[0],
                "Brevalo: the saved sessions were unreadable; kept aside as "
                "services.broken-20250131T091502Z");
    }
  }
}

// The vault refuses writes during launch, so the unreadable text can neither be copied aside nor
// replaced. Once writing works, the next store has to make the copy first and only then put the
// new sessions in the item.
TEST_F(ControllerTest, UnreadableContentThatCannotBeKeptAsideIsNeverOverwritten) {
  fake.secrets.item = "not json";
  fake.secrets.writable = false;
  launch();
  fake.secrets.writable = true;
  app.chooseService("esya");  // the user acts: the vault may be read again
  saveSession("esya");
  bool written = true;
  app.storeSavedSessions([&](bool ok) { written = ok; });
  fake.loop.drain();
  // The next write reads again and keeps the content aside first.
  EXPECT_TRUE(written);
  // One copy, although the content was met both at launch and again afterwards.
  EXPECT_EQ(fake.secrets.aside.size(), 1u);
  EXPECT_TRUE(Json::parse(*fake.secrets.item).contains("esya"));
}

// A store is skipped when the content equals what the vault already holds, and a skipped store
// still reports true. The five outcomes at the end are: t1 written, unchanged, emptied, refused,
// written on retry.
TEST_F(ControllerTest, VaultWritesOnlyChangedContentAndReportsEachOutcome) {
  std::vector<bool> outcomes;
  auto store = [&] {
    app.storeSavedSessions([&](bool written) { outcomes.push_back(written); });
    fake.loop.drain();
  };
  launch();
  saveSession("esya", "t1", "w1");
  store();
  EXPECT_EQ(*fake.secrets.item, R"({"esya":{"token":"t1","workspace":"w1"}})");
  store();  // unchanged: not written again
  EXPECT_EQ(fake.secrets.writes, 1);
  // An empty map is written as an empty object; the item itself stays in place.
  app.saved.clear();
  store();
  EXPECT_EQ(*fake.secrets.item, "{}");
  fake.secrets.writable = false;
  saveSession("evcil");
  store();
  EXPECT_EQ(*fake.secrets.item, "{}");
  fake.secrets.writable = true;
  // The refused content must not be remembered as stored. Otherwise this call would count as
  // unchanged, report true and leave the item at {}.
  store();  // the content the failed write did not put there is written now
  EXPECT_EQ(Json::parse(*fake.secrets.item).size(), 1u);
  EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true, false, true}));
}

// The first call makes the identifier and puts it in the preferences; the second returns the same
// one instead of drawing another.
TEST_F(ControllerTest, InstallationIdentifierIsMadeOnceAndKept) {
  const auto first = app.installationIdentifier();
  EXPECT_EQ(first, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(app.installationIdentifier(), first);
  EXPECT_EQ(fake.preferences.values.at("installationID"), first);
  // Changing the preference behind the controller shows that the value is read from there on each
  // call, and that its form is not checked.
  fake.preferences.values["installationID"] = "kept-as-is";
  EXPECT_EQ(app.installationIdentifier(), "kept-as-is");
}

// Launching in SetUp means the vault has been read before a test puts its own records into
// app.saved.
class RevocationTest : public ControllerTest {
 protected:
  void SetUp() override { launch(); }
  // Returns every logout request sent so far, in order and including answered ones, so the sizes
  // are running totals and back() is the latest.
  std::vector<std::shared_ptr<FakeHttp::Pending>> logouts() {
    return fake.http.to("/api/ios/session/logout");
  }
  // Pending revocations share one map with the live sessions; only the key prefix tells them
  // apart.
  std::vector<std::string> revokedKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, record] : app.saved)
      if (key.starts_with("_revoked_")) keys.push_back(key);
    return keys;
  }
};

// revokeSession moves the record to a new prefixed key and adds the service name to it, because
// the key no longer says which service the token belongs to. The entry leaves the map only after a
// 200 answer.
TEST_F(RevocationTest, RevokedSessionIsStoredAndSentUntilTheServiceConfirms) {
  saveSession("esya", "tok-e", origin() + "/w");
  app.revokeSession("esya");
  EXPECT_FALSE(app.saved.contains("esya"));
  ASSERT_EQ(revokedKeys().size(), 1u);
  const auto key = revokedKeys()[0];
  EXPECT_EQ(key, "_revoked_00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(
      app.saved[key],
      (SessionRecord{{"token", "tok-e"}, {"workspace", origin() + "/w"}, {"service", "esya"}}));
  // The loop is not drained after revokeSession, so the entry must already be in the vault when
  // the call returns. A run that ends before the service answers can then still send it later.
  EXPECT_TRUE(Json::parse(*fake.secrets.item).contains(key));

  ASSERT_EQ(logouts().size(), 1u);
  // The vector from logouts() is gone after this line, but the reference stays valid because
  // fake.http.sent shares ownership of the request.
  const auto& request = logouts()[0]->request;
  EXPECT_EQ(request.headers, (Headers{{"Origin", origin()},
                                      {"Content-Type", "application/json"},
                                      {"Authorization", "Bearer tok-e"}}));
  EXPECT_EQ(Json::parse(*request.body)["service"], "esya");

  // Offline, then a redirect: the entry stays and goes out again.
  fake.http.fail(fake.http.sent.size() - 1);
  fake.loop.drain();
  // Becoming active sends the pending entry again, so logouts().back() is now the new request and
  // not the failed one.
  app.applicationDidBecomeActive();
  fake.http.answer(logouts().back(), HttpResponse{302, {}, std::nullopt});
  fake.loop.drain();
  EXPECT_EQ(revokedKeys().size(), 1u);
  app.applicationDidBecomeActive();
  fake.http.answer(logouts().back(), HttpResponse{200, {}, std::nullopt});
  fake.loop.drain();
  EXPECT_TRUE(revokedKeys().empty());
  // The removal has to reach the vault too, or the next launch would send the logout again.
  EXPECT_EQ(*fake.secrets.item, "{}");
}

// Two requests for the same entry are in flight and both are confirmed. The second answer finds
// its entry gone and must leave the other records alone.
TEST_F(RevocationTest, DuplicateAnswersRemoveTheEntryOnce) {
  saveSession("paket", "t");
  app.saved["other"] = {{"token", "o"}};
  app.revokeSession("paket");
  app.applicationDidBecomeActive();
  ASSERT_EQ(logouts().size(), 2u);
  fake.http.answer(logouts()[0], HttpResponse{200, {}, ""});
  fake.http.answer(logouts()[1], HttpResponse{200, {}, ""});
  fake.loop.drain();
  EXPECT_TRUE(revokedKeys().empty());
  EXPECT_TRUE(app.saved.contains("other"));
}

// Each entry gets its own identifier in its key. A key made from the service name would let the
// second revocation overwrite the first token before its logout was confirmed.
TEST_F(RevocationTest, TwoRevocationsOfOneServiceLiveSideBySide) {
  saveSession("esya", "first");
  app.revokeSession("esya");
  saveSession("esya", "second");
  app.revokeSession("esya");
  ASSERT_EQ(revokedKeys().size(), 2u);
  // The second revocation sent both pending entries again.
  ASSERT_EQ(logouts().size(), 3u);
  // Three answers for two entries: the first entry was sent twice and is therefore confirmed
  // twice.
  for (const auto& pending : logouts()) fake.http.answer(pending, HttpResponse{200, {}, ""});
  fake.loop.drain();
  EXPECT_TRUE(revokedKeys().empty());
}

// Covers a service with no record at all, a record without a token, and a pending entry that does
// not name its service.
TEST_F(RevocationTest, NothingToRevokeSendsNothing) {
  app.revokeSession("esya");
  app.saved["evcil"] = {{"workspace", "w"}};  // no token: dropped, nothing sent
  app.revokeSession("evcil");
  app.saved["_revoked_HAND"] = {{"token", "t"}};  // no "service": never sent
  app.sendPendingRevocations();
  EXPECT_TRUE(logouts().empty());
  EXPECT_FALSE(app.saved.contains("evcil"));
  EXPECT_TRUE(app.saved.contains("_revoked_HAND"));
}

// Built on ControllerTest because RevocationTest launches in SetUp, before the vault and
// preferences could be filled. The old and the new token belong to the same service, and the old
// one has to go out first.
TEST_F(ControllerTest, RevocationLeftByAnEarlierRunIsSentBeforeAnyResume) {
  fake.secrets.item =
      R"({"_revoked_A":{"token":"old","service":"esya"},"esya":{"token":"new","workspace":"https://app.brevalo.com.tr/w"}})";
  fake.preferences.values["selectedService"] = "esya";
  launch();
  ASSERT_EQ(fake.http.sent.size(), 2u);
  EXPECT_TRUE(fake.http.sent[0]->request.url.ends_with("/api/ios/session/logout"));
  EXPECT_TRUE(fake.http.sent[1]->request.url.ends_with("/api/ios/session/resume"));
}

// Sets app.service directly instead of choosing it, so no request precedes the exchange. The
// cookies can only be filled after launch, which creates the window that holds the store.
class ExchangeTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    app.service = "esya";
    // The first two cookies belong to the service host, the second through a leading dot in its
    // domain. The other two, on a subdomain and on a foreign host, must not be sent.
    fake.window().cookieStore.cookies = {
        makeCookie("sid", "s1", "app.brevalo.com.tr"),
        makeCookie("csrftoken", "c1", ".app.brevalo.com.tr"),
        makeCookie("tracker", "x", "cdn.app.brevalo.com.tr"),
        makeCookie("other", "y", "example.com"),
    };
  }
  // The cookies arrive through the loop, so without the drain no request would have gone out yet.
  void exchange(const std::string& page = "https://app.brevalo.com.tr/musteri-hesabim") {
    app.persistSession(page);
    fake.loop.drain();  // the cookie store answers
  }
  // Answers the latest exchange request, so one must have been sent before. An empty optional
  // stands for a request that got no response.
  void answer(std::optional<HttpResponse> response) {
    fake.http.answer(fake.http.to("/api/ios/session/exchange").back(), std::move(response));
    fake.loop.drain();
  }
  static HttpResponse ok(const Json& body) { return {200, {}, body.dump()}; }
};

// The second call comes while the first is unanswered; app.persisting holds it back.
TEST_F(ExchangeTest, SendsTheServiceCookiesAndOnlyOneRequestAtATime) {
  fake.preferences.values["installationID"] = "I";
  exchange();
  exchange();
  ASSERT_EQ(fake.http.sent.size(), 1u);
  const auto& request = fake.http.sent[0]->request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers, (Headers{{"Origin", origin()},
                                      {"Content-Type", "application/json"},
                                      {"Cookie", "sid=s1; csrftoken=c1"}}));
  EXPECT_EQ(Json::parse(*request.body),
            (Json{{"installation_id", "I"},
                  {"service", "esya"},
                  {"workspace", "https://app.brevalo.com.tr/musteri-hesabim"}}));
  EXPECT_TRUE(app.persisting);
}

// Extra fields of the answer are dropped. Storing the number under "extra" would make the whole
// vault unreadable at the next load, which accepts text values only.
TEST_F(ExchangeTest, SuccessStoresExactlyTokenAndWorkspaceThenResumes) {
  exchange();
  answer(ok({{"token", "T"}, {"workspace", origin() + "/musteri-hesabim"}, {"extra", 1}}));
  EXPECT_FALSE(app.persisting);
  EXPECT_EQ(Json::parse(*fake.secrets.item),
            (Json{{"esya", {{"token", "T"}, {"workspace", origin() + "/musteri-hesabim"}}}}));
  EXPECT_EQ(fake.preferences.values.at("selectedService"), "esya");
  ASSERT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
  EXPECT_TRUE(fake.window().alerts.empty());
}

TEST_F(ExchangeTest, UnusableAnswersShowTheFirstAlertAndStoreNothing) {
  // Each answer breaks one requirement. The 201 has a usable body, so the status must be exactly
  // 200, and the last two have a token but a workspace outside the service's origin.
  const std::vector<std::optional<HttpResponse>> answers = {
      std::nullopt,
      HttpResponse{302, {{"Location", "/giris"}}, ""},
      HttpResponse{201, {}, Json{{"token", "T"}, {"workspace", origin() + "/w"}}.dump()},
      HttpResponse{200, {}, std::nullopt},
      HttpResponse{200, {}, "{"},
      ok({{"token", 7}, {"workspace", origin() + "/w"}}),
      ok({{"token", "T"}}),
      ok({{"token", "T"}, {"workspace", "https://evil.example/w"}}),
      ok({{"token", "T"}, {"workspace", "::"}}),
  };
  // All passes share one controller, so each failure has to clear app.persisting or the next
  // exchange would send nothing.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    exchange();
    answer(answers[i]);
    ASSERT_EQ(fake.window().alerts.size(), 1u);
    EXPECT_EQ(fake.window().alerts[0].message,
              "Oturum kalıcı olarak kaydedilemedi. İnternet bağlantınızı kontrol edip yeniden "
              "deneyin.");
    // Closing the alert takes it off the list, which lets the next pass expect exactly one again.
    fake.window().answerAlert(0);
    EXPECT_TRUE(app.saved.empty());
    EXPECT_FALSE(fake.secrets.item);
    EXPECT_FALSE(app.persisting);
  }
  EXPECT_TRUE(fake.http.to("/api/ios/session/resume").empty());
}

// An answer counts only if service and generation are still those the exchange began with. Here
// the service changes first, then the generation alone.
TEST_F(ExchangeTest, StaleAnswerIsGivenBackSilentlyAndALaterExchangeCanStart) {
  exchange();
  app.service = "evcil";
  answer(ok({{"token", "T"}, {"workspace", origin() + "/w"}}));
  EXPECT_TRUE(fake.window().alerts.empty());
  // Nothing saved; the token nobody wants is given back.
  EXPECT_FALSE(app.saved.contains("esya"));
  EXPECT_FALSE(app.saved.contains("evcil"));
  EXPECT_EQ(fake.http.to("/api/ios/session/logout").size(), 1u);
  EXPECT_FALSE(app.persisting);
  exchange();
  ++app.generation;
  answer(std::nullopt);
  EXPECT_TRUE(fake.window().alerts.empty());
  exchange();
  // The third request proves that a stale failure releases app.persisting just as a stale success
  // does.
  EXPECT_EQ(fake.http.to("/api/ios/session/exchange").size(), 3u);
}

// The vault is made unavailable after launch, so only the store of the new session fails. The
// record is then taken back out of app.saved and its token sent to logout.
TEST_F(ExchangeTest, VaultFailureRevokesTheNewSessionAndShowsTheSecondAlert) {
  fake.secrets.setAvailable(false);
  exchange();
  answer(ok({{"token", "T"}, {"workspace", origin() + "/w"}}));
  EXPECT_FALSE(app.saved.contains("esya"));
  ASSERT_EQ(fake.window().alerts.size(), 1u);
  EXPECT_EQ(fake.window().alerts[0].message, "Oturum güvenli olarak kaydedilemedi.");
  // The session goes back to the service from memory.
  ASSERT_EQ(fake.http.to("/api/ios/session/logout").size(), 1u);
  // Authorization is the last header of a logout request, as the revocation test above pins.
  EXPECT_EQ(fake.http.to("/api/ios/session/logout")[0]->request.headers.back().second, "Bearer T");
  // The service is remembered only once its session is stored; otherwise the next launch would
  // look for a session that is not there.
  EXPECT_FALSE(fake.preferences.values.contains("selectedService"));
  EXPECT_TRUE(fake.http.to("/api/ios/session/resume").empty());
}

}  // namespace
}  // namespace brevalo::test
