// The controller on the fakes, driven by a fuzzed sequence of events: pages
// finishing, navigations, script messages, actions, ticks, answers and
// failures of the service, a secret store that fails or makes calls wait.
// After every event, and once everything has been answered, the invariants
// the rest of the program relies on must hold; a broken one aborts with a
// message on stderr:
// - every navigation decision is answered exactly once, at once;
// - every request goes to the service origin;
// - at most one request of each guarded kind is in flight (exchange,
//   resume, feed, the current service's push registration, each other
//   saved session's registration);
// - a session token never reaches the system log, the preferences or a URL;
// - `generation` never goes back;
// - once everything is answered, no in-flight flag stays set and the next
//   tick polls the feed again;
// - a store then completes, and the secret store holds exactly `saved`;
// - a session the controller held stays saved (live or revoked) until the
//   service confirms its logout.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account/saved_sessions.h"
#include "controller_events.h"
#include "fakes/fake_platform.h"
#include "shell/app_delegate.h"
#include "webbridge/url_rules.h"

namespace brevalo::fuzz {
namespace {

using test::FakeHttp;
using test::FakePlatform;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "controller_fuzz: invariant broken: %s\n", what.c_str());
  std::abort();
}

void require(bool holds, const std::string& what) {
  if (!holds) broken(what);
}

// CONTROLLER_FUZZ_TRACE=1 prints each event and each request sent, to read
// what an input (a finding, a seed) does.
bool tracing() {
  static const bool on = std::getenv("CONTROLLER_FUZZ_TRACE") != nullptr;
  return on;
}

bool holdsToken(std::string_view text) { return text.find(kTokenMarker) != std::string::npos; }

// Walks the value instead of printing it: this runs after every event.
bool jsonHoldsToken(const Json& value) {
  if (value.is_string()) return holdsToken(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (holdsToken(key) || jsonHoldsToken(member)) return true;
  } else if (value.is_array()) {
    for (const auto& element : value)
      if (jsonHoldsToken(element)) return true;
  }
  return false;
}

// What a request to the service is for, read from its path.
enum class Kind {
  exchange,
  resume,
  logout,
  pushBind,
  pushRemove,
  login,
  users,
  feed,
  markRead,
  other
};

Kind kindOf(const HttpRequest& request) {
  const std::string origin = kOrigin;
  if (!request.url.starts_with(origin + "/")) return Kind::other;
  const std::string_view path = std::string_view(request.url).substr(origin.size());
  if (path == "/api/ios/session/exchange") return Kind::exchange;
  if (path == "/api/ios/session/resume") return Kind::resume;
  if (path == "/api/ios/session/logout") return Kind::logout;
  if (path == "/api/ios/push/devices") return Kind::pushBind;
  if (path == "/api/ios/push/devices/remove") return Kind::pushRemove;
  if (path == "/api/auth/login") return Kind::login;
  if (path.starts_with("/api/auth/users?")) return Kind::users;
  if (path == "/api/desktop/customer-notifications/read") return Kind::markRead;
  if (path.starts_with("/api/delivery/notifications/") ||
      path.starts_with("/api/mobile/notifications?") ||
      path.starts_with("/api/desktop/customer-notifications?"))
    return Kind::feed;
  return Kind::other;
}

bool hasHeader(const HttpRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.headers)
    if (key == name) return true;
  return false;
}

// The guard a request falls under: at most one request of each guard is in
// flight at a time. Sign-in, logout, push removal and mark-read requests
// have none; each saved session of another service has its own.
std::string guardOf(const HttpRequest& request) {
  switch (kindOf(request)) {
    case Kind::exchange:
      return "session exchange";
    case Kind::resume:
      return "session resume";
    case Kind::feed:
      return "feed";
    case Kind::pushBind: {
      // The current service's registration goes in the cookie-authenticated
      // form, those of the other saved services in the plain one.
      if (hasHeader(request, "Cookie")) return "push registration of the current service";
      const auto body = Json::parse(request.body.value_or(""), nullptr, false);
      if (!body.is_object()) return "push registration without a body";
      return "push registration of " + body.value("service", "") + " with session " +
             body.value("session_token", "") + " and device " + body.value("token", "");
    }
    default:
      return "";
  }
}

// Checks every request as it is sent and records when its completion runs:
// for the controller a request is in flight until then, not merely until
// the service answers.
class TrackingHttp : public HttpClient {
 public:
  explicit TrackingHttp(FakeHttp& fake) : fake_(fake) {}
  void send(HttpRequest request, HttpCompletion completion) override {
    if (tracing())
      std::fprintf(stderr, "  request %zu: %s %s %s\n", fake_.sent.size(), request.method.c_str(),
                   request.url.c_str(), request.body.value_or("").c_str());
    require(request.url.starts_with(std::string(kOrigin) + "/"),
            "a request left the service: " + request.url);
    require(!holdsToken(request.url), "a token in a request URL: " + request.url);

    auto done = std::make_shared<bool>(!completion);
    if (auto guard = guardOf(request); !guard.empty()) {
      for (const auto& other : inFlight_)
        require(*other.done || other.guard != guard, "two requests in flight at once: " + guard);
      inFlight_.push_back({guard, done});
    }
    std::string revoked;
    if (kindOf(request) == Kind::logout)
      for (const auto& [name, value] : request.headers)
        if (name == "Authorization" && value.starts_with("Bearer ")) revoked = value.substr(7);
    if (completion)
      completion = [this, done, revoked,
                    completion = std::move(completion)](std::optional<HttpResponse> response) {
        *done = true;
        if (!revoked.empty() && response && response->status == 200) givenBack.insert(revoked);
        if (aroundCompletion) aroundCompletion();
        completion(std::move(response));
        if (aroundCompletion) aroundCompletion();
      };
    fake_.send(std::move(request), std::move(completion));
  }

  // Runs before and after every completion.
  std::function<void()> aroundCompletion;
  // Session tokens whose logout the service has confirmed.
  std::set<std::string> givenBack;

 private:
  struct Guarded {
    std::string guard;
    std::shared_ptr<bool> done;
  };
  std::vector<Guarded> inFlight_;
  FakeHttp& fake_;
};

// The preferences and the system log, checked as they are written: a token
// must never reach either, and the stack then shows who wrote it.
class CheckedPreferences : public Preferences {
 public:
  explicit CheckedPreferences(test::FakePreferences& fake) : fake_(fake) {}
  std::optional<Json> get(const std::string& key) const override { return fake_.get(key); }
  void set(const std::string& key, Json value) override {
    require(!holdsToken(key) && !jsonHoldsToken(value), "a token in the preferences under " + key);
    fake_.set(key, std::move(value));
  }
  void remove(const std::string& key) override { fake_.remove(key); }
  void setDeferred(const std::string& key, Json value) override {
    require(!holdsToken(key) && !jsonHoldsToken(value), "a token in the preferences under " + key);
    fake_.setDeferred(key, std::move(value));
  }
  void flush() override { fake_.flush(); }

 private:
  test::FakePreferences& fake_;
};

class CheckedLog : public SystemLog {
 public:
  explicit CheckedLog(test::FakeLog& fake) : fake_(fake) {}
  void line(const std::string& text) override {
    require(!holdsToken(text), "a token in the system log: " + text);
    fake_.line(text);
  }

 private:
  test::FakeLog& fake_;
};

SessionRecord record(const std::string& tokenText, const std::string& workspace) {
  return {{"token", tokenText}, {"workspace", workspace}};
}

std::string vaultBlob(VaultStart start) {
  SavedSessions sessions;
  switch (start) {
    case VaultStart::none:
      return "";
    case VaultStart::customerAndStaff:
      sessions["esya"] = record(token(0), std::string(kOrigin) + "/musteri-hesabim?service=esya");
      sessions["paket"] = record(token(1), std::string(kOrigin) + "/paket/kurye/9");
      break;
    case VaultStart::withRevoked:
      sessions["evcil"] = record(token(2), std::string(kOrigin) + "/ws/evcil");
      sessions["evcil"]["removal"] = "rm-0";
      // A key no UUID of the fake clock can repeat.
      sessions["_revoked_EARLIER-RUN"] = {{"token", token(3)}, {"service", "adisyon"}};
      break;
    case VaultStart::garbage:
      return "{\"esya\":{\"token\":";
    case VaultStart::wrongShape:
      return "{\"esya\":\"" + token(4) + "\"}";
    case VaultStart::emptyObject:
      return "{}";
    case VaultStart::array:
      return "[]";
    case VaultStart::withoutToken:
      sessions["adisyon"] = {{"workspace", std::string(kOrigin) + "/yonetim/masa?sid=41"}};
      break;
  }
  Json document = Json::object();
  for (const auto& [key, fields] : sessions) document[key] = fields;
  return document.dump();
}

class Harness {
 public:
  explicit Harness(ByteReader& in) : in_(in) {
    const auto vault = in_.byte();
    const auto start = static_cast<VaultStart>(vault & 7);
    if (start != VaultStart::none) fake_.secrets.item = vaultBlob(start);
    fake_.secrets.readable = !(vault & 8);
    fake_.secrets.writable = !(vault & 16);
    fake_.secrets.hold = vault & 32;

    if (const char* selected = in_.pick(kSelected))
      fake_.preferences.values[kSelectedServiceKey] = selected;

    const auto extras = in_.byte();
    if (extras & 1) fake_.preferences.values["pushToken"] = "00aa11";
    if (extras & 2) fake_.preferences.values[kInstallationIdKey] = "INSTALL-1";
    fake_.notifications.granted = !(extras & 4);

    http_.aroundCompletion = [this] { noteSessions(); };
    app_.applicationDidFinishLaunching();
    // The web view's own session cookie: every cookie-authenticated request
    // carries a Cookie header, which tells it apart from a plain one.
    fake_.window().cookieStore.cookies.push_back(
        test::makeCookie("sid", "web-session", "app.brevalo.com.tr"));
    check();
  }

  void run(int maxEvents) {
    for (int i = 0; i < maxEvents && !in_.empty(); ++i) {
      const auto op = static_cast<Op>(in_.byte() % static_cast<int>(Op::count));
      if (tracing()) std::fprintf(stderr, "event %d: %s\n", i, kOpNames[static_cast<int>(op)]);
      step(op);
      check();
    }
    if (tracing()) std::fprintf(stderr, "settling\n");
    settle();
    check();
    checkSettled();
  }

 private:
  // --- events

  void step(Op op) {
    switch (op) {
      case Op::drain:
        return drain();
      case Op::tick:
        return fake_.loop.fireTimers();
      case Op::becomeActive:
        return app_.applicationDidBecomeActive();
      case Op::reopen:
        app_.applicationShouldHandleReopen();
        return;
      case Op::action:
        return app_.perform(in_.pick(kActions));
      case Op::pageFinished: {
        const auto b = in_.byte();
        return app_.webViewDidFinishNavigation(b & 1 ? WebViewId::home : WebViewId::web,
                                               url(b >> 1));
      }
      case Op::navigate: {
        const auto view = in_.byte() & 1 ? WebViewId::home : WebViewId::web;
        return navigate(view);
      }
      case Op::newWindow: {
        const auto target = url(in_.byte());
        // The backend loads an accepted request into `web`, through the policy.
        if (app_.acceptsNewWindowRequest(target))
          decide(WebViewId::web, {target, true, false, true});
        return;
      }
      case Op::scriptMessage:
        return scriptMessage();
      case Op::answerRequest:
        return answerRequest();
      case Op::failRequest:
        if (auto index = pendingRequest(in_.byte())) {
          if (tracing()) std::fprintf(stderr, "  fails request %zu\n", *index);
          fake_.http.fail(*index);
        }
        return;
      case Op::vaultRelease:
        fake_.secrets.releaseOne();
        return;
      case Op::vaultMode: {
        const auto b = in_.byte();
        fake_.secrets.readable = !(b & 1);
        fake_.secrets.writable = !(b & 2);
        fake_.secrets.hold = b & 4;
        return;
      }
      case Op::answerAlert: {
        const auto b = in_.byte();
        if (!fake_.window().alerts.empty()) fake_.window().answerAlert(b % 3 == 2 ? -1 : b % 3);
        return;
      }
      case Op::processGone:
        return app_.webProcessDidTerminate(in_.byte() & 1 ? WebViewId::home : WebViewId::web);
      case Op::clockAdvance:
        fake_.clock.time += std::chrono::seconds(in_.pick(kClockSteps));
        return;
      case Op::pushToken:
        return pushToken();
      case Op::notification:
        return notification();
      case Op::pageDialog:
        return pageDialog();
      case Op::answerPanel:
        return answerPanel();
      case Op::count:
        return;
    }
  }

  static constexpr std::array<Action, 17> kActions = {Action::about,
                                                      Action::showHome,
                                                      Action::reload,
                                                      Action::printPage,
                                                      Action::quit,
                                                      Action::undo,
                                                      Action::cut,
                                                      Action::copy,
                                                      Action::paste,
                                                      Action::selectAll,
                                                      Action::restore,
                                                      Action::confirmLogout,
                                                      Action::openWorkspace,
                                                      Action::openNotices,
                                                      Action::retrySession,
                                                      Action::notificationStatus,
                                                      Action::testNotification};

  std::optional<std::string> url(std::uint8_t index) {
    const char* fixed = kUrls[index % kUrls.size()];
    if (fixed) return std::string(fixed);
    const auto shape = in_.byte();
    auto text = freeText(in_.text(24));
    if (shape & 1) return std::string(kOrigin) + "/" + text;
    if (shape & 2) return std::nullopt;
    return text;
  }

  void navigate(WebViewId view) {
    auto target = url(in_.byte());
    const auto flags = in_.byte();
    if (flags & 8) target.reset();
    decide(view, {target, (flags & 1) != 0, (flags & 4) != 0, (flags & 2) != 0});
  }

  // Asks for a navigation decision; it must come exactly once, at once.
  void decide(WebViewId view, const NavigationAction& action) {
    auto answers = std::make_shared<int>(0);
    decisions_.push_back(answers);
    app_.decidePolicyForNavigationAction(view, action, [answers](PolicyDecision) { ++*answers; });
    require(*answers == 1, "a navigation decision was answered " + std::to_string(*answers) +
                               " times for " + action.url.value_or("(no URL)"));
  }

  void scriptMessage() {
    static const std::array<const char*, 5> names = {"choose", "auth", "printPage", "other", ""};
    static const std::array<Json, 16> bodies = {"esya",
                                                "evcil",
                                                "adisyon",
                                                "paket",
                                                "ceppos",
                                                "all",
                                                42,
                                                nullptr,
                                                Json::array(),
                                                Json{{"customer_id", "42"}},
                                                Json{{"customer_id", "42"}, {"password", "pw"}},
                                                Json{{"customer_id", ""}},
                                                Json{{"customer_id", "4&x=1 ş"}},
                                                Json{{"customer_id", 42}},
                                                Json{{"customer_id", "42"}, {"password", 1}},
                                                "print"};
    static const std::array<ScriptFrame, 8> frames = {
        ScriptFrame{true, "file:///res/home.html", "file", ""},
        ScriptFrame{true, "file:///res/login.html", "file", ""},
        ScriptFrame{false, "file:///res/home.html", "file", ""},
        ScriptFrame{true, std::string(kOrigin) + "/musteri-hesabim", "https", "app.brevalo.com.tr"},
        ScriptFrame{false, std::string(kOrigin) + "/musteri-hesabim", "https",
                    "app.brevalo.com.tr"},
        ScriptFrame{true, "https://www.example.com/", "https", "www.example.com"},
        ScriptFrame{true, "file:///etc/passwd", "file", ""},
        ScriptFrame{true, std::nullopt, "", ""}};
    const auto* name = in_.pick(names);
    const test::FakeScriptBody body(in_.pick(bodies));
    const auto& frame = in_.pick(frames);
    app_.didReceiveScriptMessage(name, body, frame);
  }

  // The index of the `choice`-th request not answered yet, if any.
  std::optional<std::size_t> pendingRequest(std::uint8_t choice) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < fake_.http.sent.size(); ++i)
      if (!fake_.http.sent[i]->answered) open.push_back(i);
    if (open.empty()) return std::nullopt;
    return open[choice % open.size()];
  }

  void answerRequest() {
    const auto index = pendingRequest(in_.byte());
    const int status = in_.pick(kStatuses);
    const auto kind = index ? kindOf(fake_.http.sent[*index]->request) : Kind::other;
    auto body = answerBody(kind);
    if (tracing() && index)
      std::fprintf(stderr, "  answers request %zu: %d %s\n", *index, status,
                   body.value_or("(no body)").c_str());
    if (index)
      fake_.http.answer(fake_.http.sent[*index], HttpResponse{status, {}, std::move(body)});
  }

  std::optional<std::string> answerBody(Kind kind) {
    const auto choice = in_.byte();
    const auto detail = in_.byte();
    switch (choice % 12) {
      case 5:
        return std::nullopt;
      case 6:
        return "";
      case 7:
        return "{";
      case 8:
        return "[]";
      case 9:
        return "null";
      case 10:
        return R"({"token":5,"workspace":[],"notifications":{},"removal_secret":1,)"
               R"("redirect":7,"users":"x"})";
      case 11:
        return freeText(in_.text(48));
      default:
        return validBody(kind, detail).dump();
    }
  }

  // An answer of the right shape for the request, with fuzzed content.
  Json validBody(Kind kind, std::uint8_t detail) {
    switch (kind) {
      case Kind::exchange: {
        Json answer = {{"token", token(detail)}};
        if (!(detail & 0x80)) answer["workspace"] = kWorkspaces[(detail >> 3) % kWorkspaces.size()];
        return answer;
      }
      case Kind::resume:
        return {{"workspace", kWorkspaces[detail % kWorkspaces.size()]}};
      case Kind::feed: {
        static const std::array<Json, 6> ids = {1, "a", 42.0, true, nullptr, 2.5};
        Json items = Json::array();
        for (int i = 0; i < detail % 5; ++i) {
          Json item = Json::object();
          if ((detail >> 3) % 6 != static_cast<unsigned>(i)) item["id"] = ids[(detail + i) % 6];
          items.push_back(item);
        }
        return {{"notifications", items}};
      }
      case Kind::pushBind:
        return {{"removal_secret", "rm-" + std::to_string(detail % 4)}};
      case Kind::login: {
        static const std::array<const char*, 4> redirects = {
            "/yonetim/masa?sid=41", "//www.example.com/x", "/paket/isletme/7", "https://x"};
        return {{"redirect", redirects[detail % 4]}};
      }
      case Kind::users:
        return {
            {"users",
             {{{"name", "Kurye"}, {"role", "courier"}}, {{"name", "Garson"}, {"role", "waiter"}}}}};
      default:
        return Json::object();
    }
  }

  void pushToken() {
    const auto length = in_.byte() % 9;
    if (length == 0) return app_.didFailToRegisterForRemoteNotifications("no push service");
    std::vector<unsigned char> bytes;
    for (int i = 0; i < length; ++i) bytes.push_back(in_.byte());
    app_.didRegisterForRemoteNotifications(bytes);
  }

  void notification() {
    static const std::array<const char*, 5> paths = {"/musteri-hesabim?service=esya",
                                                     "//www.example.com/", "musteri", "/", nullptr};
    const auto b = in_.byte();
    Json userInfo = {{"service", in_.pick(kServices)}};
    if (const char* path = in_.pick(paths)) userInfo["path"] = path;
    if (b & 1)
      app_.didOpenNotification(userInfo);
    else
      app_.willPresentNotification(userInfo, b & 2);
  }

  // The page's dialogs: each completion must run exactly once, once the
  // panel or alert behind it is answered.
  void pageDialog() {
    const auto b = in_.byte();
    auto calls = std::make_shared<int>(0);
    dialogs_.push_back(calls);
    switch (b % 4) {
      case 0:
        return app_.decideDownloadDestination(freeText(in_.text(16)),
                                              [calls](std::optional<std::string>) { ++*calls; });
      case 1:
        return app_.runOpenPanel(b & 4, [calls](std::vector<std::string>) { ++*calls; });
      case 2:
        return app_.runJavaScriptAlert("alert", [calls] { ++*calls; });
      default:
        return app_.runJavaScriptConfirm("confirm", [calls](bool) { ++*calls; });
    }
  }

  void answerPanel() {
    const auto b = in_.byte();
    auto& window = fake_.window();
    if (b & 1) {
      if (window.savePanels.empty()) return;
      auto panel = std::move(window.savePanels.front());
      window.savePanels.pop_front();
      panel.done(b & 2 ? std::optional<std::string>("/tmp/x.pdf") : std::nullopt);
    } else {
      if (window.openPanels.empty()) return;
      auto panel = std::move(window.openPanels.front());
      window.openPanels.pop_front();
      panel.done(b & 2 ? std::vector<std::string>{"/tmp/a"} : std::vector<std::string>{});
    }
  }

  void drain() {
    try {
      fake_.loop.drain();
    } catch (const std::exception& e) {
      broken(std::string("the main loop never became idle: ") + e.what());
    }
  }

  // --- invariants after every event

  // Every session token the controller has held.
  void noteSessions() {
    for (const auto& [key, fields] : app_.saved)
      if (auto it = fields.find("token"); it != fields.end()) held_.insert(it->second);
  }

  void check() {
    noteSessions();
    auto& web = fake_.web();
    for (; webLoadsChecked_ < web.loads.size(); ++webLoadsChecked_) {
      const auto& load = web.loads[webLoadsChecked_];
      require(!holdsToken(load), "a token in a loaded URL: " + load);
      require(isServiceURL(load, test::testSettings()), "the web view loaded " + load);
    }
    auto& home = fake_.home();
    for (; homeLoadsChecked_ < home.loads.size(); ++homeLoadsChecked_) {
      const auto& load = home.loads[homeLoadsChecked_];
      require(load.starts_with("file:///res/"), "the local view loaded " + load);
    }
    for (; openedChecked_ < fake_.desktop.opened.size(); ++openedChecked_)
      require(!holdsToken(fake_.desktop.opened[openedChecked_]),
              "a token in a URL handed to the desktop");

    for (const auto& answers : decisions_)
      require(*answers == 1, "a navigation decision was answered again later");
    for (const auto& calls : dialogs_)
      require(*calls <= 1, "a page dialog completed more than once");

    // Stale answers are told apart by `generation`: it never goes back.
    require(app_.generation >= generation_, "generation went back");
    generation_ = app_.generation;
  }

  // --- the end: everything answered

  // Answers every question, lets the secret store carry out every call and
  // fails every request still open, until nothing is left.
  void settle() {
    auto& window = fake_.window();
    for (int round = 0; round < 200; ++round) {
      while (!window.alerts.empty()) window.answerAlert(1);
      while (!window.savePanels.empty()) {
        auto panel = std::move(window.savePanels.front());
        window.savePanels.pop_front();
        panel.done(std::nullopt);
      }
      while (!window.openPanels.empty()) {
        auto panel = std::move(window.openPanels.front());
        window.openPanels.pop_front();
        panel.done({});
      }
      fake_.secrets.setAvailable(true);
      fake_.secrets.hold = false;
      while (fake_.secrets.releaseOne()) {
      }
      drain();
      bool open = false;
      for (std::size_t i = 0; i < fake_.http.sent.size(); ++i) {
        if (fake_.http.sent[i]->answered) continue;
        fake_.http.fail(i);
        open = true;
      }
      drain();
      check();
      if (!open && window.alerts.empty() && window.savePanels.empty() &&
          window.openPanels.empty() && fake_.loop.idle())
        return;
    }
    broken("the controller never settles: requests or questions keep coming");
  }

  void checkSettled() {
    for (const auto& calls : dialogs_) require(*calls == 1, "a page dialog never completed");
    require(!app_.restoring, "restoring stays set with nothing in flight");
    require(!app_.persisting, "persisting stays set with nothing in flight");
    require(!app_.pushRegistering, "pushRegistering stays set with nothing in flight");
    require(!app_.polling, "polling stays set with nothing in flight");
    require(!app_.pendingRestore, "a resume stays pending with nothing in flight");

    // The next tick polls the feed again when it was read from a page of the
    // current service; a feed of another service's page (a notification
    // click or a resume moved `service` and no page of the new one has
    // loaded since) is not polled with the current service's cookies.
    if (!app_.endpoint.empty() && parseUrl(app_.endpoint)) {
      const bool current = app_.endpointService == app_.service;
      const auto before = fake_.http.to(app_.endpoint).size();
      fake_.loop.fireTimers();
      drain();
      require(fake_.http.to(app_.endpoint).size() == before + (current ? 1 : 0),
              current ? "a tick after everything was answered polls no feed"
                      : "a tick polls the feed of another service's page");
      settle();
    }

    // A store completes once. When it fails although the secret store works,
    // the vault's content is unknown after a failed read and no user action
    // has come since: then the keyring was not asked at all, since every read
    // may put an unlock prompt in front of the user.
    int stored = 0;
    bool written = false;
    fake_.secrets.setAvailable(true);
    const int readsBefore = fake_.secrets.reads;
    const int writesBefore = fake_.secrets.writes;
    app_.storeSavedSessions([&](bool ok) {
      ++stored;
      written = ok;
    });
    settle();
    require(stored == 1, "a store completed " + std::to_string(stored) + " times");
    if (!written)
      require(fake_.secrets.reads == readsBefore && fake_.secrets.writes == writesBefore,
              "a store failed with a working secret store after asking it");

    // After a user action (a sign-in, "Tekrar dene") a store with a working
    // secret store completes, and the item then holds exactly the sessions
    // the controller has.
    app_.allowVaultRead();
    stored = 0;
    written = false;
    app_.storeSavedSessions([&](bool ok) {
      ++stored;
      written = ok;
    });
    settle();
    require(stored == 1, "a store completed " + std::to_string(stored) + " times");
    require(written, "a store with a working secret store failed after a user action");
    const auto inVault = parseVault(fake_.secrets.item.value_or("{}"));
    require(inVault.has_value(),
            "the vault holds unreadable content: " + fake_.secrets.item.value_or(""));
    require(*inVault == app_.saved, "the vault holds " + fake_.secrets.item.value_or("nothing") +
                                        " but the controller has " + Json(app_.saved).dump());

    // A session is never just forgotten: it stays saved (live, or revoked
    // and waiting to be given back) until the service confirms its logout.
    std::set<std::string> kept;
    for (const auto& [key, fields] : app_.saved)
      if (auto it = fields.find("token"); it != fields.end()) kept.insert(it->second);
    for (const auto& held : held_)
      require(kept.contains(held) || http_.givenBack.contains(held),
              "the session " + held + " was dropped without being given back");
  }

  ByteReader& in_;
  FakePlatform fake_;
  TrackingHttp http_{fake_.http};
  CheckedPreferences preferences_{fake_.preferences};
  CheckedLog log_{fake_.log};
  Platform platform_{fake_.loop, fake_.clock, log_,          preferences_,        fake_.secrets,
                     http_,      fake_.ui,    fake_.desktop, fake_.notifications, fake_.push};
  AppDelegate app_{platform_, test::testSettings()};

  std::vector<std::shared_ptr<int>> decisions_;
  std::vector<std::shared_ptr<int>> dialogs_;
  std::int64_t generation_ = 0;
  std::set<std::string> held_;
  std::size_t webLoadsChecked_ = 0, homeLoadsChecked_ = 0, openedChecked_ = 0;
};

constexpr int kMaxEvents = 64;

}  // namespace
}  // namespace brevalo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brevalo::fuzz::ByteReader in(data, size);
  try {
    brevalo::fuzz::Harness harness(in);
    harness.run(brevalo::fuzz::kMaxEvents);
  } catch (const std::exception& e) {
    brevalo::fuzz::broken(std::string("an exception escaped: ") + e.what());
  }
  return 0;
}
