// Script messages as the controller receives them from the bridge: the body
// read from its JSON text (as the bridge reads it: at most 64 KiB, within the
// nesting limit), then routed by name and sending frame, and the service's
// answer to what that started.
//
// Only the program's own pages, shown as the top page, may choose a service
// or sign in; only a service page as the top page may print; other names do
// nothing. Whatever a message starts, every request goes to the service,
// every page the main view loads is a service page, a sign-in sends the
// page's form as it was, and the sign-in page is only ever handed printable
// ASCII JSON.
//
// Input: one byte for the name, the sending frame and the controller's state,
// one byte for the frame's URL and origin and the answer's status, then lines
// for whatever those bytes leave to the input (name, frame URL, origin
// protocol, origin host), one line of message body, and the rest as the body
// of the service's answers.

#include <algorithm>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "fakes/fake_platform.h"
#include "fuzz_support.h"
#include "platform/gtk/web_extension/script_message_protocol.h"
#include "shell/app_delegate.h"
#include "webbridge/url_rules.h"

namespace {

using namespace brevalo;
using fuzz::shown;

const char* const kNames[] = {"printPage", "choose", "auth"};
const char* const kServices[] = {"all", "adisyon", "paket", "esya", "evcil", "all", "paket", "all"};
const char* const kChoices[] = {"adisyon", "paket", "esya", "evcil"};
const char* const kFrameUrls[] = {"file:///res/login.html",
                                  "file:///res/home.html",
                                  "https://app.brevalo.com.tr/garson/masalar",
                                  "file:///res/../tmp/login.html",
                                  "file:///tmp/login.html",
                                  "file://host/res/login.html"};
const int kStatuses[] = {200, 200, 401, 500, 0};  // 0: no answer at all

constexpr const char* kResources = "/res";

bool fromOwnPage(const ScriptFrame& frame) {
  if (!frame.isMainFrame || !frame.url) return false;
  const auto url = parseUrl(*frame.url);
  return url && isLocalResourceURL(*url, kResources);
}

// What the controller has done so far, as the fakes saw it.
struct Effects {
  std::size_t requests = 0;
  std::size_t webLoads = 0;
  std::size_t homeLoads = 0;
  std::size_t homeCalls = 0;
  int prints = 0;
  std::string service;
  std::optional<Json> selected;

  static Effects of(test::FakePlatform& fake, const AppDelegate& app) {
    return {fake.http.sent.size(),
            fake.web().loads.size(),
            fake.home().loads.size(),
            fake.home().calls.size(),
            fake.web().prints,
            app.service,
            fake.preferences.get(kSelectedServiceKey)};
  }
  bool operator==(const Effects&) const = default;
};

// Holds for every message, whatever it started.
void checkWhereThingsGo(test::FakePlatform& fake, const Settings& settings) {
  for (const auto& pending : fake.http.sent) {
    FUZZ_REQUIRE(isServiceURL(pending->request.url, settings),
                 "a request to " + shown(pending->request.url));
  }
  for (const auto& url : fake.web().loads)
    FUZZ_REQUIRE(isServiceURL(url, settings), "the main view loaded " + shown(url));
  for (const auto& url : fake.home().loads)
    FUZZ_REQUIRE(url.starts_with("file:///res/"), "the local view loaded " + shown(url));
  for (const auto& call : fake.home().calls) {
    FUZZ_REQUIRE(call.name == "result", "the local view was called " + shown(call.name));
    const auto& literal = call.jsonArgument;
    for (unsigned char c : literal)
      FUZZ_REQUIRE(c >= 0x20 && c < 0x7F, "the sign-in page is handed " + shown(literal));
    const auto value = parseJson(literal);
    FUZZ_REQUIRE(!value.is_discarded() && value.is_object(),
                 "the sign-in page is handed " + shown(literal));
  }
}

// The request a sign-in message sent: the form as the page posted it, or
// the list of users of the customer number it names.
void checkSignInRequest(const HttpRequest& request, const Json& body, const Settings& settings) {
  FUZZ_REQUIRE(body.is_object() && body.contains("customer_id"), "sign-in from " + body.dump());
  for (const auto& [name, value] : request.headers)
    FUZZ_REQUIRE(name != "Origin" && name != "Cookie" && name != "Authorization",
                 "a sign-in request with " + name);
  if (request.method == "POST") {
    FUZZ_REQUIRE(request.url == settings.serviceOrigin + "/api/auth/login", request.url);
    FUZZ_REQUIRE(request.body && parseJson(*request.body) == body,
                 "the form is sent as " + shown(request.body.value_or("(nothing)")));
    return;
  }
  FUZZ_REQUIRE(request.method == "GET" && !request.body, request.method);
  const auto url = parseUrl(request.url);
  FUZZ_REQUIRE(url && url->path == "/api/auth/users" && url->queryItems.size() == 1 &&
                   url->queryItems[0].first == "customer_id" &&
                   url->queryItems[0].second == body.at("customer_id").get<std::string>(),
               shown(request.url));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto first = input.byte();
  const auto second = input.byte();

  const std::string name = (first & 3) < 3 ? kNames[first & 3] : input.line();
  ScriptFrame frame;
  frame.isMainFrame = first & 4;
  const std::string service = kServices[(first >> 3) & 7];
  const bool savedSession = first & 0x40;
  const unsigned urlChoice = second % (std::size(kFrameUrls) + 2);
  if (urlChoice < std::size(kFrameUrls)) {
    frame.url = kFrameUrls[urlChoice];
  } else if (urlChoice == std::size(kFrameUrls)) {
    frame.url = input.line();
  }  // else: a frame without a document URL
  const unsigned originChoice = (second >> 4) & 3;
  if (originChoice == 0) {
    frame.originProtocol = "https";
    frame.originHost = "app.brevalo.com.tr";
  } else if (originChoice == 1) {
    frame.originProtocol = input.line();
    frame.originHost = input.line();
  }  // else: an opaque origin (or a local file)
  const int status = kStatuses[(second >> 6) % std::size(kStatuses)];
  const std::string bodyText = input.line();
  const std::string answerBody = input.rest();

  // The bridge drops bodies over its limit; the rest reach the controller as
  // text, read only once the message passed its checks.
  if (bodyText.size() > gtk::kMaxScriptMessageBody) return 0;
  const auto body = test::FakeScriptBody::fromText(bodyText);

  test::FakePlatform fake;
  const Settings settings = test::testSettings();
  AppDelegate app(fake.platform, settings);
  app.applicationDidFinishLaunching();
  fake.loop.drain();
  app.service = service;
  if (savedSession) {
    app.saved[service] = {{"token", "tok-1"},
                          {"workspace", settings.serviceOrigin + "/ws/" + service}};
  }
  const auto before = Effects::of(fake, app);

  app.didReceiveScriptMessage(name, body, frame);
  fake.loop.drain();
  const auto after = Effects::of(fake, app);
  const std::string what = "message " + shown(name) + " " + shown(bodyText) + " from " +
                           shown(frame.url.value_or("(no URL)")) +
                           (frame.isMainFrame ? " (main frame)" : "");

  const bool known = name == "printPage" || name == "choose" || name == "auth";
  if (!known || ((name == "choose" || name == "auth") && !fromOwnPage(frame))) {
    FUZZ_REQUIRE(after == before, what + " had an effect");
    FUZZ_REQUIRE(body.reads == 0, what + " was read though refused");
    return 0;
  }
  const Json value = parseJson(bodyText);
  if (name == "printPage") {
    Effects expected = before;
    if (frame.isMainFrame && frame.originProtocol == "https" &&
        frame.originHost == settings.serviceHost)
      expected.prints += 1;
    FUZZ_REQUIRE(after == expected, what + ": prints " + std::to_string(after.prints));
    return 0;
  }
  if (name == "choose") {
    // A choice, also of the service already current, names one of the
    // services and is recorded as the selected one; anything else changes
    // neither.
    if (after.service != before.service || after.selected != before.selected) {
      FUZZ_REQUIRE(value.is_string() && value.get<std::string>() == after.service, what);
      FUZZ_REQUIRE(
          std::find(std::begin(kChoices), std::end(kChoices), after.service) != std::end(kChoices),
          what + " chose " + shown(after.service));
      FUZZ_REQUIRE(after.selected == Json(after.service), what);
    }
  }
  if (name == "auth") {
    FUZZ_REQUIRE(after.service == before.service && after.webLoads == before.webLoads, what);
    FUZZ_REQUIRE(after.requests <= before.requests + 1, what);
    if (after.requests > before.requests)
      checkSignInRequest(fake.http.sent.back()->request, value, settings);
  }
  checkWhereThingsGo(fake, settings);

  // The service answers everything that was asked, a few rounds deep.
  for (int round = 0; round < 3; ++round) {
    bool answered = false;
    for (std::size_t i = 0; i < fake.http.sent.size(); ++i) {
      if (fake.http.sent[i]->answered) continue;
      answered = true;
      if (status == 0)
        fake.http.fail(i);
      else
        fake.http.answer(i, status, answerBody);
    }
    if (!answered) break;
    fake.loop.drain();
    checkWhereThingsGo(fake, settings);
  }
  return 0;
}
