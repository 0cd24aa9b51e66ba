/*
 * Drives the controller's signIn() with forms as the page would hand them over, and checks both
 * the HTTP request that goes out and what comes back. A form with a customer id alone becomes a
 * user lookup; one that also has a password becomes a login. Each test answers the pending request
 * through the fake transport, then reads what the page's result() received or which URL the main
 * web view loaded. The service set on the app decides whether a form is sent and which users are
 * shown, so tests change it between steps.
 */
#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class SignInTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    app.service = "paket";
  }
  // Answers the newest request, so a signIn() that sent one must come first. Draining the loop
  // lets the controller handle the answer before the test checks anything; nullopt stands for a
  // request that got no response.
  void answer(std::optional<HttpResponse> response) {
    fake.http.answer(fake.http.sent.back(), std::move(response));
    fake.loop.drain();
  }
  // The object the page's result() received, or nothing.
  std::optional<Json> pageResult() {
    // Looks at the latest call without removing it, so earlier results stay in the list.
    auto& calls = fake.home().calls;
    if (calls.empty()) return std::nullopt;
    EXPECT_EQ(calls.back().name, "result");
    return Json::parse(calls.back().jsonArgument);
  }
  static const Json& users() {
    static const Json u = {{"users",
                            {{{"name", "Kurye"}, {"role", "courier"}},
                             {{"name", "Garson"}, {"role", "waiter"}},
                             {{"name", "Rolsüz"}}}}};
    return u;
  }
};

TEST_F(SignInTest, UserLookupIsAPlainGetWithTheEncodedCustomerId) {
  app.signIn(Json{{"customer_id", "42"}});
  ASSERT_EQ(fake.http.sent.size(), 1u);
  const auto& request = fake.http.sent[0]->request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, origin() + "/api/auth/users?customer_id=42");
  EXPECT_TRUE(request.headers.empty());
  EXPECT_FALSE(request.body);
  // Text that would end the value early is encoded.
  app.signIn(Json{{"customer_id", "4&x=1 ş"}});
  // Here & becomes %26, = becomes %3D, the space %20, and ş its two UTF-8 bytes, %C5%9F.
  EXPECT_EQ(fake.http.sent[1]->request.url,
            origin() + "/api/auth/users?customer_id=4%26x%3D1%20%C5%9F");
}

TEST_F(SignInTest, LoginPostsTheWholeFormWithoutOriginOrCookies) {
  // The password is empty but present, and that is enough to make this a login instead of a
  // lookup.
  app.signIn(Json{{"customer_id", "42"}, {"password", ""}});
  const auto& request = fake.http.sent.at(0)->request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, origin() + "/api/auth/login");
  EXPECT_EQ(request.headers, (Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(Json::parse(*request.body), (Json{{"customer_id", "42"}, {"password", ""}}));
}

TEST_F(SignInTest, MalformedFormsAndOtherServicesSendNothing) {
  // In turn: a string, an array, an empty id, no id, a numeric id, and a key the form does not
  // know.
  for (const auto& body :
       {Json("42"), Json::array(), Json{{"customer_id", ""}}, Json{{"password", "x"}},
        Json{{"customer_id", 42}}, Json{{"customer_id", "1"}, {"extra", true}}}) {
    app.signIn(body);
  }
  for (const char* other : {"all", "esya", "evcil"}) {
    app.service = other;
    // The form itself is valid, so only the service can be what stops it.
    app.signIn(Json{{"customer_id", "42"}});
  }
  EXPECT_TRUE(fake.http.sent.empty());
}

TEST_F(SignInTest, UsersAreFilteredByTheRolesOfTheService) {
  app.signIn(Json{{"customer_id", "42"}});
  answer(HttpResponse{200, {}, users().dump()});
  EXPECT_EQ((*pageResult())["users"], (Json{{{"name", "Kurye"}, {"role", "courier"}}}));

  app.service = "adisyon";
  app.signIn(Json{{"customer_id", "42"}});
  answer(HttpResponse{200, {}, users().dump()});
  EXPECT_EQ((*pageResult())["users"], (Json{{{"name", "Garson"}, {"role", "waiter"}}}));
}

TEST_F(SignInTest, FailedAnswersReachThePageUnchangedOrAsTheFallback) {
  const Json fallback = {{"detail", "Sunucuya bağlanılamadı. Tekrar deneyin."}};
  struct Case {
    std::optional<HttpResponse> response;
    Json expected;
  };
  // Lists users of other roles too, which shows that a refusal skips the role filter.
  const Json refused = {{"detail", "Şifre hatalı"}, {"users", users()["users"]}};
  for (const auto& c : std::vector<Case>{
           {HttpResponse{401, {}, refused.dump()}, refused},  // not filtered either
           {std::nullopt, fallback},
           {HttpResponse{200, {}, ""}, fallback},
           {HttpResponse{200, {}, std::nullopt}, fallback},
           {HttpResponse{200, {}, "<html>"}, fallback},
           {HttpResponse{200, {}, "[1,2]"}, fallback},
           {HttpResponse{200, {}, R"({"users":"none"})"}, Json{{"users", "none"}}},
       }) {
    app.signIn(Json{{"customer_id", "42"}, {"password", "p"}});
    answer(c.response);
    EXPECT_EQ(pageResult(), c.expected);
  }
}

TEST_F(SignInTest, OnlyALoginRedirectToAServicePathOpensTheMainWebView) {
  app.signIn(Json{{"customer_id", "42"}, {"password", "p"}});
  answer(HttpResponse{200, {}, R"({"redirect":"/paket/isletme/42"})"});
  EXPECT_EQ(fake.web().loads, std::vector<std::string>{origin() + "/paket/isletme/42"});
  EXPECT_TRUE(fake.home().calls.empty());

  for (const char* redirect :
       {"//evil.example/x", "https://app.brevalo.com.tr/paket", "paket/isletme", ""}) {
    SCOPED_TRACE(redirect);
    app.signIn(Json{{"customer_id", "42"}, {"password", "p"}});
    answer(HttpResponse{200, {}, Json{{"redirect", redirect}}.dump()});
    EXPECT_EQ((*pageResult())["redirect"], redirect);
  }
  // A lookup never follows a redirect.
  app.signIn(Json{{"customer_id", "42"}});
  answer(HttpResponse{200, {}, R"({"redirect":"/paket/isletme/42"})"});
  // Still the single load from the first login, although the path is the same.
  EXPECT_EQ(fake.web().loads.size(), 1u);
  EXPECT_EQ((*pageResult())["redirect"], "/paket/isletme/42");
}

TEST_F(SignInTest, AnswersAfterAServiceSwitchOrResumeAreDropped) {
  app.signIn(Json{{"customer_id", "42"}});
  app.service = "adisyon";
  answer(HttpResponse{200, {}, users().dump()});
  // Sent under the new service, so the changed generation alone must cause this answer to be
  // dropped.
  app.signIn(Json{{"customer_id", "42"}});
  ++app.generation;
  answer(HttpResponse{200, {}, users().dump()});
  EXPECT_TRUE(fake.home().calls.empty());
}

// Whatever the server sends, the page gets one call of result() whose
// argument is exactly the answer's data.
TEST_F(SignInTest, ServerTextReachesThePageOnlyAsTheArgument) {
  // Quotes, a closing script tag and U+2028 could end a string or script if pasted in raw, and
  // __proto__ must survive as an ordinary key.
  const Json hostile = {{"detail", "</script>\u2028\"); alert(1); (\"'"},
                        {"__proto__", {{"users", {{{"role", "courier"}}}}}},
                        {"users", {{{"name", "Kurye'); x('"}, {"role", "courier"}}}}};
  app.signIn(Json{{"customer_id", "42"}});
  // A 401 keeps the role filter out, so the whole object can be compared.
  answer(HttpResponse{401, {}, hostile.dump()});
  ASSERT_EQ(fake.home().calls.size(), 1u);
  EXPECT_EQ(pageResult(), hostile);
}

}  // namespace
}  // namespace brevalo::test
