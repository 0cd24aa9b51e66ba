// Script messages as the controller receives them from the bridge: the
// parameters the web-process extension sends, read by the UI process's own
// reading (a body over 64 KiB never reaches the controller, one of 64 KiB
// does), the body read from its JSON text within the nesting limit, then
// routed by name and sending frame, and the service's answer to what that
// started.
//
// Only the program's own pages, shown as the top page, may choose a service
// or sign in; only a service page as the top page may print; other names do
// nothing. Whatever a message starts, every request goes to the service,
// every page the main view loads is a service page, a sign-in sends the
// page's form as it was, and the sign-in page is only ever handed printable
// ASCII JSON.
//
// Input: one byte for the name, the sending frame and the controller's state
// and whether a padding byte follows, one byte for the frame's URL and origin
// and the answer's status, then that padding byte (0 to 4: the body is
// padded to 64 KiB - 2 + that many bytes; anything else: not padded), then
// lines for whatever those bytes leave to the input (name, frame URL,
// serialized origin), one line of message body, and the rest as the body of
// the service's answers.

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "fakes/fake_platform.h"
#include "fuzz_support.h"
#include "platform/gtk/script_message_reading.h"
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
// The largest body the UI process takes, as the extension and the UI
// process agree on it: 64 KiB of JSON text.
constexpr std::size_t kBodyCap = 64 * 1024;

// Text as the extension hands it over: a C string in UTF-8.
std::string asCString(const std::string& text) {
  const std::string cut = text.substr(0, text.find('\0'));
  char* valid = g_utf8_make_valid(cut.c_str(), -1);
  std::string result = valid;
  g_free(valid);
  return result;
}

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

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

  // A padded body is brought to within two bytes of the cap with spaces
  // after the JSON text, which leave its value unchanged. Padding is chosen
  // by a byte of its own, and rarely: a body of 64 KiB takes a hundred times
  // as long to run.
  const std::uint8_t padding = (first & 0x80) ? input.byte() : 0xFF;
  const bool padded = padding < 5;
  const std::size_t paddedSize = kBodyCap - 2 + padding;
  const std::string name = asCString((first & 3) < 3 ? kNames[first & 3] : input.line());
  const bool isMainFrame = first & 4;
  const std::string service = kServices[(first >> 3) & 7];
  const bool savedSession = first & 0x40;
  const unsigned urlChoice = second % (std::size(kFrameUrls) + 2);
  std::string frameUrl;  // empty: a frame without a document URL
  if (urlChoice < std::size(kFrameUrls)) {
    frameUrl = kFrameUrls[urlChoice];
  } else if (urlChoice == std::size(kFrameUrls)) {
    frameUrl = asCString(input.line());
  }
  const unsigned originChoice = (second >> 4) & 3;
  std::string origin;  // empty: unreadable
  if (originChoice == 0) {
    origin = "https://app.brevalo.com.tr";
  } else if (originChoice == 1) {
    origin = asCString(input.line());
  } else if (originChoice == 2) {
    origin = "null";  // an opaque origin (or a local file)
  }
  const int status = kStatuses[(second >> 6) % std::size(kStatuses)];
  std::string bodyText = asCString(input.line());
  if (padded && bodyText.size() < paddedSize) bodyText.resize(paddedSize, ' ');
  const std::string answerBody = input.rest();

  // The message as the extension sends it, read as the UI process reads it.
  std::unique_ptr<GVariant, VariantUnref> parameters(g_variant_ref_sink(g_variant_new(
      "(ssbss)", name.c_str(), bodyText.c_str(), isMainFrame, frameUrl.c_str(), origin.c_str())));
  const auto message = gtk::readScriptMessageParameters(parameters.get());
  if (bodyText.size() > kBodyCap) {
    FUZZ_REQUIRE(!message,
                 "a body of " + std::to_string(bodyText.size()) + " bytes reaches the controller");
    return 0;
  }
  FUZZ_REQUIRE(message, "a body of " + std::to_string(bodyText.size()) + " bytes is dropped");
  FUZZ_REQUIRE(message->name == name && message->body == bodyText &&
                   message->frame.isMainFrame == isMainFrame &&
                   message->frame.url ==
                       (frameUrl.empty() ? std::nullopt : std::optional<std::string>(frameUrl)),
               "the message " + shown(name) + " is read as another one");
  const ScriptFrame& frame = message->frame;
  const auto body = test::FakeScriptBody::fromText(std::string(message->body));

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
  const std::string what =
      "message " + shown(name) + " " + shown(std::string_view(bodyText).substr(0, 200)) + " (" +
      std::to_string(bodyText.size()) + " bytes) from " + shown(frame.url.value_or("(no URL)")) +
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
