/*
 * The tests call the controller the way a web engine would, with navigation decisions, new
 * windows, script messages, finished loads, JavaScript dialogs and file panels. A fixture launches
 * the app on the fakes, and a test sets app.service, and a saved session where it needs one,
 * before making the call. The outcome is read from the decision given back and from what the fakes
 * recorded, such as desktop.opened, web().loads, http.sent and window().alerts. No test here
 * answers an HTTP request, so a session request once sent stays in flight until the test ends.
 */
#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class NavigationTest : public ControllerTest {
 protected:
  void SetUp() override { launch(); }
  // The decision for a navigation, checking it is given exactly once.
  // A clicked link comes with the user's gesture unless `gesture` says otherwise.
  PolicyDecision decide(WebViewId view, std::optional<std::string> url, bool link = false,
                        bool download = false, std::optional<bool> gesture = std::nullopt) {
    int calls = 0;
    PolicyDecision decision{};
    // The gesture follows `link` unless it is given: link true alone counts as a user's click,
    // while link true with gesture false is a click made by a script.
    app.decidePolicyForNavigationAction(
        view, {std::move(url), link, download, gesture.value_or(link)}, [&](PolicyDecision d) {
          ++calls;
          decision = d;
        });
    // The main loop is not drained first, so the decision must come before the call returns; one
    // posted for later would count 0 here and would write to locals that are gone.
    EXPECT_EQ(calls, 1);
    return decision;
  }
  PolicyDecision web(const std::string& url, bool link = false) {
    return decide(WebViewId::web, url, link);
  }
};

constexpr auto cancel = PolicyDecision::cancel;
constexpr auto allow = PolicyDecision::allow;

TEST_F(NavigationTest, HomeShowsLocalFilesOnly) {
  EXPECT_EQ(decide(WebViewId::home, "file:///res/login.html"), allow);
  // Files elsewhere (say an HTML file dropped onto the window) are not ours.
  for (const char* other :
       {"file:///tmp/evil.html", "file:///res/../tmp/evil.html", "file:///res/%2E%2E/tmp/evil.html",
        "file:///resources/x.html", "file://host/res/home.html", "file:///res"})
    EXPECT_EQ(decide(WebViewId::home, other), cancel) << other;
  EXPECT_EQ(decide(WebViewId::home, origin() + "/musteri-hesabim", true), cancel);
  EXPECT_EQ(decide(WebViewId::home, "https://example.com/", true), cancel);
  EXPECT_EQ(decide(WebViewId::home, std::nullopt), cancel);
  // Even the clicked https link opens nothing here; the handover to the desktop belongs to the web
  // view.
  EXPECT_TRUE(fake.desktop.opened.empty());
}

// Neighbouring cases differ in one part. Port 443 written out equals the https default, while 8443
// is another origin. A blob address is judged by the origin inside it. /abonelik passes as an
// exact path, so /abonelik/paket does not.
TEST_F(NavigationTest, WebAllowsServicePaymentBlobAndBlankOnly) {
  struct Case {
    std::string url;
    PolicyDecision expected;
  };
  for (const auto& c : std::vector<Case>{
           {origin() + "/musteri-hesabim/siparisler", allow},
           {origin() + ":443/paket/kurye/7", allow},
           {"https://odeme.example.com.tr/pay?x=1", allow},
           {"https://www.odeme.example.com.tr/pay", allow},
           {"https://odeme.example.com.tr:8443/pay", cancel},
           {"http://odeme.example.com.tr/pay", cancel},
           {"blob:" + origin() + "/1234-abcd", allow},
           {"blob:https://evil.example/1234", cancel},
           {"about:blank", allow},
           {"about:srcdoc", cancel},
           {origin() + "/abonelik", allow},
           {origin() + "/abonelik/paket", cancel},
           {origin() + "/musteri-kayit", cancel},
           {origin() + "/musteri-kayit/", cancel},
           {"https://evil.example/", cancel},
           {"http://app.brevalo.com.tr/", cancel},
           {"not a url", cancel},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(web(c.url), c.expected);
  }
  // No case is a click. An outside https address that is clicked is cancelled too, but goes to the
  // desktop, so this list would not stay empty.
  EXPECT_TRUE(fake.desktop.opened.empty());
}

// The engine's proposal turns an allowed target into a download but does not rescue a refused one,
// although both links here are clicked.
TEST_F(NavigationTest, DownloadIsGivenWhenTheEngineProposesOneForAnAllowedTarget) {
  EXPECT_EQ(decide(WebViewId::web, origin() + "/fatura.pdf", true, true), PolicyDecision::download);
  EXPECT_EQ(decide(WebViewId::web, "https://evil.example/x.pdf", true, true), cancel);
}

TEST_F(NavigationTest, OnlyClickedHttpsTelAndMailtoLinksLeaveForTheDesktop) {
  EXPECT_EQ(web("https://example.com/help", true), cancel);
  EXPECT_EQ(web("tel:+905551112233", true), cancel);
  EXPECT_EQ(web("mailto:destek@example.com", true), cancel);
  EXPECT_EQ(web("https://example.com/scripted", false), cancel);
  EXPECT_EQ(web("tel:+905551112233", false), cancel);
  EXPECT_EQ(web("http://example.com/", true), cancel);
  EXPECT_EQ(web("javascript:alert(1)", true), cancel);
  // The whole list is compared, so an extra, repeated or reordered handover fails as well as a
  // missing one.
  EXPECT_EQ(fake.desktop.opened,
            (std::vector<std::string>{"https://example.com/help", "tel:+905551112233",
                                      "mailto:destek@example.com"}));
}

TEST_F(NavigationTest, ScriptsClickingLinksLaunchNothingAndMailAttachesNoFile) {
  // The same kinds of link leave for the desktop when clicked by the user; here only the missing
  // gesture holds them back.
  EXPECT_EQ(decide(WebViewId::web, "tel:+902125550000", true, false, false), cancel);
  EXPECT_EQ(decide(WebViewId::web, "https://example.com/", true, false, false), cancel);
  EXPECT_TRUE(fake.desktop.opened.empty());
  // Field names are matched without regard to case and after decoding: %61ttach reads as attach.
  // Only subject and body remain, in their order.
  web("mailto:a@example.com?subject=Merhaba&attach=/home/u/.ssh/id_rsa&ATTACHMENT=x"
      "&%61ttach=y&body=Selam",
      true);
  // When the only field is dropped, the question mark goes with it.
  web("mailto:a@example.com?attach=%2Fetc%2Fpasswd", true);
  // The # ends the query, so the text from there on is cut off, including the attach field behind
  // it.
  web("mailto:destek@example.com?subject=Fatura#&attach=/etc/passwd", true);
  // An ampersand left in its HTML form must not carry the field through either.
  web("mailto:destek@example.com?subject=Belge&amp;attach=/etc/hostname", true);
  EXPECT_EQ(
      fake.desktop.opened,
      (std::vector<std::string>{"mailto:a@example.com?subject=Merhaba&body=Selam",
                                "mailto:a@example.com", "mailto:destek@example.com?subject=Fatura",
                                "mailto:destek@example.com?subject=Belge"}));
}

TEST_F(NavigationTest, ClickedLinksLeaveByTheirWrittenScheme) {
  // The links keep what a strict parser would refuse or rewrite: spaces, upper-case schemes and
  // raw UTF-8 bytes. The space after \x9F also ends the hex escape, which would otherwise take in
  // hex digits that follow it.
  const std::vector<std::string> links = {
      "tel:+90 212 555 00 00",
      "TEL:+902125550000",
      "mailto:destek@example.com?subject=Sipari\xC5\x9F 10452",
      "HTTPS://example.com/Yard%C4%B1m",
      "https://example.com/a b",
  };
  for (const auto& link : links) EXPECT_EQ(web(link, true), cancel) << link;
  // Apart from the mail link, the desktop must get the text byte for byte, so TEL: and HTTPS: keep
  // their case and the spaces stay unencoded.
  auto handed = links;
  // The mail program gets the message fields decoded once and encoded again.
  handed[2] = "mailto:destek@example.com?subject=Sipari%C5%9F%2010452";
  EXPECT_EQ(fake.desktop.opened, handed);
}

TEST_F(NavigationTest, ServiceLinksInTheEnginesFormAreAllowed) {
  // The account addresses below carry service=esya. With another current service they would be
  // cancelled and loaded again for that one.
  app.service = "esya";
  for (const std::string path :
       {"/musteri-hesabim/siparisler?service=esya&filter[status]=1",
        "/musteri-hesabim?service=esya&filter[status]=1", "/musteri-destek/sss|kargo",
        "/musteri-destek?oran=50%", "/musteri-destek/%y?q={a}^b`c#d|e"}) {
    // These are sent as clicks on purpose: an address wrongly taken for an outside one would then
    // show up in desktop.opened.
    EXPECT_EQ(web(origin() + path, true), allow) << path;
    EXPECT_TRUE(app.acceptsNewWindowRequest(origin() + path)) << path;
  }
  EXPECT_EQ(web("https://odeme.example.com.tr/3d?kart[son]=1|2"), allow);
  EXPECT_TRUE(fake.desktop.opened.empty());
  // An allowed navigation is left to the engine; a load here would mean that the controller had
  // issued the address again.
  EXPECT_TRUE(fake.web().loads.empty());
}

// Each text holds the name of the service or the gateway beside a character that does not belong
// in a host, or behind a # that already ends the authority. Dropping, encoding or converting that
// character could yield an accepted host, so such an address has to be refused as it stands.
TEST_F(NavigationTest, NoAuthorityIsRepairedIntoTheServiceOrThePaymentGateway) {
  for (const std::string url : {
           "https://app.brevalo.com.tr\\@evil.example/musteri-destek",
           "https://evil.example[.app.brevalo.com.tr]/musteri-destek",
           "https://app.brevalo.com.tr\\.evil.example/",
           "https:\\\\app.brevalo.com.tr/musteri-destek",
           "https://app .brevalo.com.tr/musteri-destek",
           "https://evil.example#@app.brevalo.com.tr/musteri-destek",
           "https://odeme.example.com.tr\\@evil.example/3d",
           "https://evil.example[.odeme.example.com.tr]/3d",
       }) {
    EXPECT_EQ(web(url), cancel) << url;
    EXPECT_FALSE(app.acceptsNewWindowRequest(url)) << url;
  }
  EXPECT_TRUE(fake.desktop.opened.empty());
}

TEST_F(NavigationTest, FrontPageIsRefusedWithADiagnostic) {
  EXPECT_EQ(web(origin() + "/"), cancel);
  // at() throws if the record is absent, so a missing diagnostic fails the test. The fake's values
  // hold deferred writes too, so no flush is needed first.
  EXPECT_EQ(fake.preferences.values.at("diagnostic_website_home_blocked")["event"],
            "website_home_blocked");
}

TEST_F(NavigationTest, LogoutPagesAskForConfirmationInstead) {
  for (const char* path : {"/cikis", "/musteri-cikis"}) {
    EXPECT_EQ(web(origin() + path, true), cancel);
    // Answering removes the alert from the fake, so the second path has to open exactly one again.
    // The assertion stops the test before alerts[0] is read from an empty queue.
    ASSERT_EQ(fake.window().alerts.size(), 1u);
    EXPECT_EQ(fake.window().alerts[0].message, "Bu hesaptan çıkış yapılsın mı?");
    fake.window().answerAlert(1);
  }
}

// An account address with no service, or with another one, is cancelled and loaded again with the
// current service in its query.
TEST_F(NavigationTest, CustomerAccountPageIsReissuedForTheCurrentService) {
  app.service = "evcil";
  EXPECT_EQ(web(origin() + "/musteri-hesabim"), cancel);
  EXPECT_EQ(web(origin() + "/musteri-hesabim?service=esya"), cancel);
  // Each of the two refused navigations causes one load, and both end at the same address.
  EXPECT_EQ(fake.web().loads,
            (std::vector<std::string>{origin() + "/musteri-hesabim?service=evcil",
                                      origin() + "/musteri-hesabim?service=evcil"}));
  // The reissued address itself must pass, or each reissue would be refused and issued again
  // without end.
  EXPECT_EQ(web(origin() + "/musteri-hesabim?service=evcil"), allow);
  app.service = "paket";
  // Not every service has its account page reissued: with paket the bare address passes as it is.
  EXPECT_EQ(web(origin() + "/musteri-hesabim"), allow);
}

TEST_F(NavigationTest, SignInPagesResumeASavedSessionOnce) {
  EXPECT_EQ(web(origin() + "/giris"), allow);  // nothing saved yet
  saveSession("paket");
  app.service = "paket";
  EXPECT_EQ(web(origin() + "/giris"), cancel);
  // The second sign-in page is refused as well, because the resume started by the first has not
  // been answered yet.
  EXPECT_EQ(web(origin() + "/musteri-giris?service=paket"), cancel);
  // The fake never answers by itself, so a second request would be counted here.
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
}

// The rule is narrower than for navigation inside the web view, where a blob of the service and
// about:blank are allowed.
TEST_F(NavigationTest, NewWindowsLoadIntoTheMainViewOnlyForServiceAndPayment) {
  EXPECT_TRUE(app.acceptsNewWindowRequest(origin() + "/musteri-destek"));
  EXPECT_TRUE(app.acceptsNewWindowRequest("https://odeme.example.com.tr/3d"));
  EXPECT_FALSE(app.acceptsNewWindowRequest("https://example.com/"));
  EXPECT_FALSE(app.acceptsNewWindowRequest("blob:" + origin() + "/x"));
  EXPECT_FALSE(app.acceptsNewWindowRequest("about:blank"));
  EXPECT_FALSE(app.acceptsNewWindowRequest(std::nullopt));
}

// Each message is posted with the frame it comes from: whether that is the main frame, its address
// if it has one, its scheme and its host. The tests vary one of these at a time around a frame
// that is accepted.
class ScriptBridgeTest : public ControllerTest {
 protected:
  void SetUp() override { launch(); }
  static ScriptFrame localMain() { return {true, "file:///res/home.html", "", ""}; }
  // Posts a message; how often the controller read its body.
  int post(const std::string& name, const Json& body, const ScriptFrame& frame) {
    return post(name, FakeScriptBody(body), frame);
  }
  int post(const std::string& name, const FakeScriptBody& body, const ScriptFrame& frame) {
    app.didReceiveScriptMessage(name, body, frame);
    // The count adds up inside the body object, so each post needs a fresh one if the result is to
    // stand for that message alone.
    return body.reads;
  }
};

// Only the first post prints. The others each differ from it in one respect: a subframe, the
// payment host, and plain http.
TEST_F(ScriptBridgeTest, PrintComesOnlyFromTheServicesMainFrame) {
  post("printPage", "print", {true, origin() + "/x", "https", "app.brevalo.com.tr"});
  post("printPage", "print", {false, origin() + "/x", "https", "app.brevalo.com.tr"});
  post("printPage", "print",
       {true, "https://odeme.example.com.tr/", "https", "odeme.example.com.tr"});
  post("printPage", "print", {true, "http://app.brevalo.com.tr/", "http", "app.brevalo.com.tr"});
  EXPECT_EQ(fake.web().prints, 1);
}

TEST_F(ScriptBridgeTest, ChoosingAStaffServiceOpensTheLocalSignInPage) {
  const auto before = app.generation;
  // Stale values are planted in endpoint and ids so that the checks below prove they were cleared
  // rather than never set.
  app.endpoint = "x";
  app.ids = {"1"};
  post("choose", "paket", localMain());
  EXPECT_EQ(app.service, "paket");
  EXPECT_EQ(fake.preferences.values.at("selectedService"), "paket");
  EXPECT_EQ(app.generation, before + 1);
  EXPECT_EQ(app.endpoint, "");
  EXPECT_TRUE(app.ids.empty());
  // Only the last load is compared, so whatever launch() loaded before does not matter.
  EXPECT_EQ(fake.home().loads.back(), "file:///res/login.html");
  EXPECT_TRUE(fake.home().visible);
}

TEST_F(ScriptBridgeTest, ChoosingACustomerServiceOpensItsSignInPage) {
  post("choose", "esya", localMain());
  // The full list is compared: the choice causes one load in the web view and nothing before it.
  EXPECT_EQ(fake.web().loads,
            std::vector<std::string>{origin() + "/musteri-giris?service=esya&app=ios"});
  EXPECT_TRUE(fake.web().visible);
  EXPECT_FALSE(fake.home().visible);
}

TEST_F(ScriptBridgeTest, ChoosingASavedServiceResumesIt) {
  // app.service stays as launch() left it, so the resume can only come from the message.
  saveSession("adisyon");
  post("choose", "adisyon", localMain());
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
}

TEST_F(ScriptBridgeTest, BadChoicesAndWrongFramesDoNothing) {
  // Two strings that name no service to choose, a number and an object. "all" is refused as a
  // choice although it is the value app.service starts with.
  for (const auto& body : {Json("all"), Json("ceppos"), Json(3), Json{{"service", "esya"}}})
    post("choose", body, localMain());
  // From here on the bodies are good and only the frame is wrong: a subframe, a service page, no
  // address, or a file outside the resource directory. A file called login.html elsewhere is not
  // enough.
  post("choose", "esya", {false, "file:///res/home.html", "", ""});
  post("choose", "esya", {true, origin() + "/", "https", "app.brevalo.com.tr"});
  post("choose", "esya", {true, std::nullopt, "", ""});
  post("choose", "esya", {true, "file:///tmp/dropped.html", "", ""});
  post("auth", Json{{"customer_id", "1"}}, {true, "file:///home/u/Downloads/login.html", "", ""});
  post("auth", Json{{"customer_id", "1"}}, {false, "file:///res/login.html", "", ""});
  EXPECT_EQ(app.service, "all");
  EXPECT_EQ(app.generation, 0);
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_TRUE(fake.web().loads.empty());
}

// A body is parsed only for a message the controller acts on: a frame that
// may not send it cannot make the program parse anything, however large or
// malformed its body.
TEST_F(ScriptBridgeTest, BodiesOfRefusedMessagesAreNeverRead) {
  // With a service chosen, a message let through by mistake would have something to act on, and
  // the checks below would see a request or a changed service.
  app.service = "paket";
  const ScriptFrame service = {true, origin() + "/x", "https", "app.brevalo.com.tr"};
  const ScriptFrame gateway = {true, "https://odeme.example.com.tr/", "https",
                               "odeme.example.com.tr"};
  const ScriptFrame localFrame = {false, "file:///res/login.html", "", ""};
  const ScriptFrame otherFile = {true, "file:///tmp/login.html", "", ""};
  // The brackets match, so this is well-formed JSON, but it is nested 60000 deep and the last part
  // of the test expects it to be rejected by the parser.
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  // This one is valid and only long. Accepted from the right page it does send a request, so its
  // size is no reason for refusal.
  const std::string large = Json{{"customer_id", std::string(60000, '4')}}.dump();
  struct Case {
    const char* name;
    ScriptFrame frame;
  };
  const Case cases[] = {
      {"auth", service},        {"auth", gateway},     {"auth", localFrame},
      {"auth", otherFile},      {"choose", service},   {"choose", gateway},
      {"choose", localFrame},   {"choose", otherFile}, {"printPage", gateway},
      {"printPage", service},  // acted on, but a print never needs the body
      {"unknown", localMain()},
  };
  for (const auto& c : cases) {
    for (const auto& text : {std::string("{"), deep, large}) {
      SCOPED_TRACE(std::string(c.name) + " from " + c.frame.url.value_or("-") + ", " +
                   std::to_string(text.size()) + " bytes");
      // Eleven cases with three texts each give 33 posts, and none of them may read its body, not
      // even the one that prints.
      EXPECT_EQ(post(c.name, FakeScriptBody::fromText(text), c.frame), 0);
    }
  }
  // One accepted case times three texts gives 3; the gateway's posts add nothing.
  EXPECT_EQ(fake.web().prints, 3);  // the service's own main frame only
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_EQ(app.service, "paket");

  // Accepted messages are read once; what cannot be parsed does nothing.
  for (const auto& text : {std::string("{"), deep})
    EXPECT_EQ(
        post("auth", FakeScriptBody::fromText(text), {true, "file:///res/login.html", "", ""}), 1);
  EXPECT_EQ(post("choose", FakeScriptBody::fromText(deep), localMain()), 1);
  EXPECT_TRUE(fake.http.sent.empty());
  EXPECT_EQ(app.service, "paket");
  // The list of requests was still empty just above, so the single request counted next comes from
  // this message.
  EXPECT_EQ(post("auth", FakeScriptBody::fromText(large), {true, "file:///res/login.html", "", ""}),
            1);
  EXPECT_EQ(fake.http.sent.size(), 1u);
}

// The same frame and body switch the service in an earlier test; here the session saved for the
// current service, esya, is what holds it back.
TEST_F(ScriptBridgeTest, NoChoiceWhileTheCurrentServiceHasASession) {
  saveSession("esya");
  app.service = "esya";
  post("choose", "paket", localMain());
  EXPECT_EQ(app.service, "esya");
}

TEST_F(ScriptBridgeTest, SignInMessagesReachTheNativeSignIn) {
  app.service = "paket";
  post("auth", Json{{"customer_id", "42"}}, {true, "file:///res/login.html", "", ""});
  // to() matches the end of the address, so this also proves that nothing follows the customer
  // number in the query.
  EXPECT_EQ(fake.http.to("/api/auth/users?customer_id=42").size(), 1u);
}

class PageLoadTest : public ControllerTest {
 protected:
  void SetUp() override { launch(); }
  void finished(const std::string& url) {
    app.webViewDidFinishNavigation(WebViewId::web, url);
    // Work the controller posts while handling the finished load has to run before a test looks at
    // the results.
    fake.loop.drain();
  }
};

TEST_F(PageLoadTest, PageWithoutFeedOnlyRecordsTheDiagnostic) {
  app.service = "esya";
  finished(origin() + "/musteri-giris?service=esya");
  auto record = fake.preferences.values.at("diagnostic_page_finished");
  EXPECT_EQ(record["service"], "esya");
  // The sign-in page has no feed and counts as not signed in; the account page in the next test
  // records true.
  EXPECT_EQ(record["authenticated_page"], false);
  EXPECT_EQ(app.endpoint, "");
  EXPECT_FALSE(app.workspace);
  EXPECT_TRUE(fake.http.sent.empty());
}

TEST_F(PageLoadTest, FirstFeedPageWithoutSessionStartsOneExchange) {
  app.service = "esya";
  finished(origin() + "/musteri-hesabim?service=esya");
  // The second load arrives while the exchange is unanswered. It must neither start another
  // exchange nor raise the generation again.
  finished(origin() + "/musteri-hesabim?service=esya");
  // The feed is derived from the page: /musteri-hesabim with service=esya gives the customer feed
  // for esya, and the page itself becomes the workspace.
  EXPECT_EQ(app.endpoint, origin() + "/api/desktop/customer-notifications?service=esya");
  EXPECT_EQ(app.workspace, origin() + "/musteri-hesabim?service=esya");
  EXPECT_EQ(app.generation, 1);
  EXPECT_EQ(fake.http.to("/api/ios/session/exchange").size(), 1u);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_page_finished")["authenticated_page"], true);
}

TEST_F(PageLoadTest, FeedPageWithSessionAsksPermissionBindsAndPollsAtOnce) {
  // The device can be bound at once only because a push token is already stored when the page
  // finishes.
  fake.preferences.values["pushToken"] = "ab";
  saveSession("paket");
  app.service = "paket";
  finished(origin() + "/paket/isletme/1/siparisler");
  EXPECT_EQ(fake.notifications.authorizationRequests, 1);
  EXPECT_EQ(fake.http.to("/api/ios/push/devices").size(), 1u);
  // The number in the page path goes into the feed path: /paket/isletme/1/siparisler is polled at
  // manager/1.
  EXPECT_EQ(fake.http.to("/api/delivery/notifications/manager/1").size(), 1u);
  // The same feed again keeps the context; another feed switches it.
  finished(origin() + "/paket/isletme/1/siparisler");
  // The generation goes from 0 to 1 with the first feed, stays at 1 when the same page loads
  // again, and becomes 2 for business 2.
  EXPECT_EQ(app.generation, 1);
  finished(origin() + "/paket/isletme/2/siparisler");
  EXPECT_EQ(app.generation, 2);
  EXPECT_EQ(app.endpoint, origin() + "/api/delivery/notifications/manager/2");
}

// The same rule as for navigation decisions, reached here through a finished load: the first page
// sends the resume and the second finds it still unanswered.
TEST_F(PageLoadTest, SignInPageWithSavedSessionResumesUnlessOneIsInFlight) {
  saveSession("paket");
  app.service = "paket";
  finished(origin() + "/giris");
  finished(origin() + "/giris");
  EXPECT_EQ(fake.http.to("/api/ios/session/resume").size(), 1u);
}

// Even a page without a feed leaves a record when it belongs to the service, so the missing key
// shows that these loads were dropped early.
TEST_F(PageLoadTest, OtherViewsAndPagesAreIgnored) {
  app.webViewDidFinishNavigation(WebViewId::home, "file:///res/home.html");
  finished("https://odeme.example.com.tr/3d");
  finished("about:blank");
  app.webViewDidFinishNavigation(WebViewId::web, std::nullopt);
  EXPECT_FALSE(fake.preferences.values.contains("diagnostic_page_finished"));
}

class DialogsTest : public ControllerTest {
 protected:
  void SetUp() override { launch(); }
};

TEST_F(DialogsTest, ConfirmIsTrueOnlyForTheFirstButton) {
  std::vector<bool> answers;
  // Index 0 is Onayla and 1 is Vazgeç. -1 matches no button and must count as a refusal.
  for (int choice : {0, 1, -1}) {
    app.runJavaScriptConfirm("Silinsin mi?", [&](bool yes) { answers.push_back(yes); });
    ASSERT_EQ(fake.window().alerts.back().buttons, (std::vector<std::string>{"Onayla", "Vazgeç"}));
    fake.window().answerAlert(choice);
  }
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
  bool closed = false;
  app.runJavaScriptAlert("Kaydedildi", [&] { closed = true; });
  EXPECT_EQ(fake.window().alerts.back().message, "Kaydedildi");
  EXPECT_TRUE(fake.window().alerts.back().buttons.empty());
  fake.window().answerAlert(0);
  // answerAlert runs the callback directly and the loop is not drained, so the page must be told
  // at once.
  EXPECT_TRUE(closed);
}

TEST_F(DialogsTest, SaveDialogProposesTheLastComponentAndCancelGivesNoPath) {
  std::vector<std::optional<std::string>> results;
  // The engine's proposal may contain directories; only the part after the last slash, report.pdf,
  // reaches the dialog.
  app.decideDownloadDestination("a/b/report.pdf", [&](auto path) { results.push_back(path); });
  ASSERT_EQ(fake.window().savePanels.size(), 1u);
  EXPECT_EQ(fake.window().savePanels[0].suggestedName, "report.pdf");
  fake.window().savePanels[0].done(std::nullopt);
  EXPECT_EQ(results, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(DialogsTest, OneSaveDialogAtATimeLaterDownloadsAreCancelled) {
  std::vector<std::optional<std::string>> results;
  // The first request opens the panel. The second and third find it open and get no path at once,
  // without a panel of their own.
  for (int i = 0; i < 3; ++i)
    app.decideDownloadDestination("f.pdf", [&](auto path) { results.push_back(path); });
  ASSERT_EQ(fake.window().savePanels.size(), 1u);
  // Both entries are the cancelled requests; the first download is still waiting for its panel.
  EXPECT_EQ(results, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  fake.window().savePanels[0].done("/home/u/f.pdf");
  app.decideDownloadDestination("g.pdf", [&](auto path) { results.push_back(path); });
  EXPECT_EQ(fake.window().savePanels.size(), 2u);  // closed, so the next one may open
  // The panel for g.pdf is open and unanswered, so the last result is still the path chosen for
  // the first download.
  EXPECT_EQ(results.back(), "/home/u/f.pdf");
}

TEST_F(DialogsTest, OpenDialogAllowsSeveralFilesOnlyWhenThePageDoes) {
  app.runOpenPanel(true, [](auto) {});
  // The first panel has not been answered yet, so unlike save dialogs a second open panel is not
  // turned away.
  app.runOpenPanel(false, [](auto) {});
  EXPECT_TRUE(fake.window().openPanels[0].multiple);
  EXPECT_FALSE(fake.window().openPanels[1].multiple);
}

}  // namespace
}  // namespace brevalo::test
