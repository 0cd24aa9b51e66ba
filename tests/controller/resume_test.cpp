/*
 * Checks how a saved session is turned back into an open workspace. Resuming switches the
 * controller to the service and posts the saved token as a bearer header; the answer names the
 * workspace, which is checked, stored and loaded in the web view. A customer's session must be in
 * the cookie store before that load. One resume runs at a time and a later request waits in
 * pendingRestore. The generation counter tells an answer for the current context from one that
 * comes too late. Failures show a panel with a retry and keep the session.
 */
#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class ResumeTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    // Set after the launch and sent along as installation_id.
    fake.preferences.values["installationID"] = "INSTALL-1";
  }
  // The newest resume request, or null if none was sent. answerResume passes it on unchecked, so a
  // resume must be in flight before that is called.
  std::shared_ptr<FakeHttp::Pending> lastResume() {
    auto all = fake.http.to("/api/ios/session/resume");
    return all.empty() ? nullptr : all.back();
  }
  void answerResume(int status, std::optional<std::string> body) {
    fake.http.answer(lastResume(), HttpResponse{status, {}, std::move(body)});
    fake.loop.drain();
  }
  static std::string workspaceAnswer(const std::string& url) {
    return Json{{"workspace", url}}.dump();
  }
};

TEST_F(ResumeTest, SendsOneBearerRequestAndSwitchesTheContext) {
  saveSession("esya", "tok-esya");
  const auto before = app.generation;
  app.resumeSession("esya");
  // Checked without draining the loop: the request leaves and the context switches inside the call
  // itself.
  ASSERT_EQ(fake.http.sent.size(), 1u);
  const auto& request = fake.http.sent[0]->request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, origin() + "/api/ios/session/resume");
  EXPECT_EQ(request.headers, (Headers{{"Origin", origin()},
                                      {"Content-Type", "application/json"},
                                      {"Authorization", "Bearer tok-esya"}}));
  EXPECT_EQ(Json::parse(*request.body),
            (Json{{"installation_id", "INSTALL-1"}, {"service", "esya"}}));
  EXPECT_EQ(request.timeoutSeconds, 60);
  EXPECT_TRUE(app.restoring);
  EXPECT_EQ(app.service, "esya");
  // Each resume opens a new context. An answer that was asked for under an older number is then
  // recognised and ignored.
  EXPECT_EQ(app.generation, before + 1);
}

TEST_F(ResumeTest, WithoutSavedTokenNothingIsSentAndNothingChanges) {
  // A record without a token, and below a service with no record at all: neither may move the
  // controller off the home page.
  app.saved["esya"] = {{"workspace", origin() + "/x"}};
  app.resumeSession("esya");
  app.resumeSession("evcil");
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_FALSE(app.restoring);
  EXPECT_EQ(app.service, "all");
  EXPECT_EQ(app.generation, 0);
  EXPECT_TRUE(fake.home().visible);
}

TEST_F(ResumeTest, OnlyTheLastResumeAskedForDuringOneInFlightRuns) {
  saveSession("adisyon", "a");
  saveSession("paket", "b");
  saveSession("esya", "c");
  app.resumeSession("adisyon");
  app.resumeSession("paket");
  app.resumeSession("esya");
  EXPECT_EQ(fake.http.sent.size(), 1u);
  // There is room for one waiting name, so "esya" has replaced "paket", which is never sent.
  EXPECT_EQ(app.pendingRestore, "esya");
  // The answer for "adisyon" is good, yet it is dropped because another resume is waiting. Its
  // arrival is what starts that one.
  answerResume(200, workspaceAnswer(origin() + "/adisyon"));
  ASSERT_EQ(fake.http.sent.size(), 2u);
  EXPECT_EQ(Json::parse(*fake.http.sent[1]->request.body)["service"], "esya");
  EXPECT_FALSE(app.pendingRestore);
  EXPECT_TRUE(app.restoring);
  // The dropped answer left no trace.
  EXPECT_FALSE(fake.preferences.values.contains("diagnostic_resume"));
  EXPECT_FALSE(app.workspace);
  EXPECT_TRUE(fake.web().loads.empty());
}

TEST_F(ResumeTest, StaffResumeOpensTheWorkspaceWithoutACookie) {
  saveSession("paket", "tok", origin() + "/old");
  app.resumeSession("paket");
  answerResume(200, workspaceAnswer(origin() + "/paket/isletme/4"));
  EXPECT_EQ(app.workspace, origin() + "/paket/isletme/4");
  // Replaces the old workspace the session was saved with, so the saved record follows the
  // server's answer.
  EXPECT_EQ(app.saved["paket"]["workspace"], origin() + "/paket/isletme/4");
  EXPECT_TRUE(fake.secrets.item.has_value());  // the new workspace was stored
  EXPECT_TRUE(fake.window().cookieStore.cookies.empty());
  EXPECT_EQ(fake.web().loads, std::vector<std::string>{origin() + "/paket/isletme/4"});
  auto record = fake.preferences.values.at("diagnostic_resume");
  EXPECT_EQ(record["service"], "paket");
  EXPECT_EQ(record["status"], 200);
}

TEST_F(ResumeTest, CustomerResumeSetsTheSentTokenAsCookieBeforeLoading) {
  saveSession("evcil", "tok-sent");
  app.resumeSession("evcil");
  // Switched on after the request is sent, so that the test decides when the cookie counts as
  // stored.
  fake.window().cookieStore.hold = true;  // the web data store answers in its own time
  // The answer offers a different token on purpose. The cookie must carry the one that was sent,
  // "tok-sent", and not "other".
  fake.http.answer(
      lastResume(),
      HttpResponse{
          200, {}, Json{{"workspace", origin() + "/musteri-hesabim"}, {"token", "other"}}.dump()});
  fake.loop.drain();
  // The page would open signed out: nothing loads before the store has the cookie.
  EXPECT_TRUE(fake.web().loads.empty());
  ASSERT_TRUE(fake.window().cookieStore.releaseOne());
  EXPECT_TRUE(fake.web().loads.empty());  // stored; its completion has not run yet
  fake.loop.drain();
  ASSERT_EQ(fake.window().cookieStore.cookies.size(), 1u);
  const auto& cookie = fake.window().cookieStore.cookies[0];
  EXPECT_EQ(cookie.name, "kestrin_customer");
  EXPECT_EQ(cookie.value, "tok-sent");
  EXPECT_EQ(cookie.domain, "app.brevalo.com.tr");
  EXPECT_EQ(cookie.path, "/");
  EXPECT_TRUE(cookie.secure);
  EXPECT_TRUE(cookie.httpOnly);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(fake.clock.time.time_since_epoch()).count();
  // 400 days are 34,560,000 seconds, counted from the fixture's clock, so the comparison can be
  // exact.
  EXPECT_EQ(cookie.expires, now + 400 * 24 * 3600);
  EXPECT_EQ(fake.web().loads, std::vector<std::string>{origin() + "/musteri-hesabim"});
  auto record = fake.preferences.values.at("diagnostic_customer_cookie");
  EXPECT_EQ(record["http_only"], true);
  EXPECT_EQ(record["secure"], true);
}

// One way the server can answer, with the text the user must then see and the status that must be
// recorded. No answer at all is recorded as 0.
struct StatusCase {
  const char* name;
  std::optional<int> status;  // none: no answer at all
  std::optional<std::string> body;
  const char* message;
  int recorded;
};

// Takes setup and helpers from ResumeTest, so each case starts from a fresh launch with its own
// fakes.
class ResumeStatusTest : public ResumeTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ResumeStatusTest, ShowsItsMessageWithRetryAndKeepsTheSession) {
  const auto& c = GetParam();
  saveSession("esya", "tok");
  app.resumeSession("esya");
  // An empty status means the transport gave nothing back, which is different from a response with
  // an empty body.
  fake.http.answer(lastResume(),
                   c.status ? std::optional(HttpResponse{*c.status, {}, c.body}) : std::nullopt);
  fake.loop.drain();
  ASSERT_TRUE(fake.window().panel);
  EXPECT_EQ(fake.window().panel->message, c.message);
  EXPECT_TRUE(fake.window().panel->retry);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_resume")["status"], c.recorded);
  // Holds for 401 and 403 as well: a refusal does not delete the saved token, so the retry has
  // something to send.
  EXPECT_EQ(app.saved["esya"]["token"], "tok");
  EXPECT_FALSE(app.workspace);
  EXPECT_FALSE(app.restoring);
  EXPECT_TRUE(fake.web().loads.empty());
}

// Shown for every case in the table except 401 and 403, which get the text below it.
constexpr const char* kConnection = "Bağlantı kurulamadı. Oturumunuz korunuyor.";
constexpr const char* kRefused =
    "Bu hesabın erişimi doğrulanamadı. Personel kaydı veya hesap yetkisi aktif olmayabilir.";

// The 200 rows fail because of their body: missing, not JSON, not an object, a workspace that is
// not text, or one on another host. The user sees a connection failure, but the record keeps the
// real 200.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResumeStatusTest,
    ::testing::Values(StatusCase{"NoAnswer", std::nullopt, std::nullopt, kConnection, 0},
                      StatusCase{"OkWithoutBody", 200, std::nullopt, kConnection, 200},
                      StatusCase{"OkNotJson", 200, "<html>", kConnection, 200},
                      StatusCase{"OkArray", 200, "[1]", kConnection, 200},
                      StatusCase{"OkWorkspaceNotText", 200, R"({"workspace":5})", kConnection, 200},
                      StatusCase{"OkWorkspaceOtherHost", 200,
                                 R"({"workspace":"https://evil.example/w"})", kConnection, 200},
                      StatusCase{"Redirect", 302, std::nullopt, kConnection, 302},
                      StatusCase{"Unauthorized", 401, R"({"detail":"x"})", kRefused, 401},
                      StatusCase{"Forbidden", 403, std::nullopt, kRefused, 403},
                      StatusCase{"ServerError", 500, "oops", kConnection, 500}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ResumeTest, AnswerAfterTheContextChangedShowsNothing) {
  saveSession("esya", "tok");
  app.resumeSession("esya");
  // Raising the counter by hand stands for any change of context while the request is open.
  ++app.generation;  // a logout or a new page context
  // In the current context a 401 would show the refusal panel and be recorded; here neither may
  // happen.
  answerResume(401, std::nullopt);
  EXPECT_FALSE(fake.window().panel);
  // The flag is cleared even for an ignored answer. If it stayed set, later resumes would only be
  // queued and never sent.
  EXPECT_FALSE(app.restoring);
  EXPECT_FALSE(fake.preferences.values.contains("diagnostic_resume"));
}

}  // namespace
}  // namespace brevalo::test
