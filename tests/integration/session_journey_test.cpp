// A session saved against the demo service over TLS, kept in the real
// keyring, resumed by a fresh controller, refused and retried, and logged
// out while the service is down.

#include <gtest/gtest.h>

#include <filesystem>

#include "demo_process.h"
#include "fakes/fake_platform.h"
#include "platform/gtk/glib_main_loop.h"
#include "platform/gtk/secret_vault.h"
#include "platform/gtk/soup_http_client.h"
#include "platform/posix/json_preferences.h"
#include "platform/posix/system_clock.h"
#include "shell/app_delegate.h"
#include "vault_calls.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

// The real main loop for posted work; the tick is left to the test, so no
// timer outlives the controller that asked for it.
class ManualTickLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override { real_.post(std::move(work)); }
  void repeat(std::chrono::milliseconds, std::function<void()>) override {}

 private:
  gtk::GlibMainLoop real_;
};

bool journeyEnvironment() {
  const char* keyring = std::getenv("BREVALO_SECRET_SERVICE");
  return keyring && !DemoProcess::binary().empty();
}

// The real network, keyring and preferences file under fake windows.
class SessionJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!journeyEnvironment()) GTEST_SKIP() << "needs a private keyring and BREVALO_DEMO";
    root_ =
        std::filesystem::temp_directory_path() / ("brevalo-journey-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    demo_ = std::make_unique<DemoProcess>(root_ / "demo");
    ASSERT_TRUE(demo_->start());
    settings_ = *Settings::fromOrigin(demo_->origin());
    settings_.extraCertificate = demo_->certificate();
    http_ = std::make_unique<gtk::SoupHttpClient>(settings_.extraCertificate);
    preferences_ = std::make_unique<JsonPreferences>(root_ / "config");
    if (readVault(vault_).status == SecretStatus::ok) {
      ASSERT_TRUE(writeVault(vault_, "{}"));
    }
  }
  void TearDown() override {
    drainMainLoop();
    apps_.clear();
    fakes_.clear();
    demo_.reset();
    std::filesystem::remove_all(root_);
  }

  // A controller as a new launch of the program would make it.
  AppDelegate& newController() {
    auto fake = std::make_unique<FakePlatform>();
    platforms_.push_back(std::make_unique<Platform>(
        Platform{loop_, clock_, log_, *preferences_, vault_, *http_, fake->ui, fake->desktop,
                 fake->notifications, fake->push}));
    apps_.push_back(std::make_unique<AppDelegate>(*platforms_.back(), settings_));
    fakes_.push_back(std::move(fake));
    return *apps_.back();
  }
  FakePlatform& fake() { return *fakes_.back(); }

  // Runs the real main loop and the fakes' queue until `done` holds.
  bool waitFor(const std::function<bool()>& done) {
    return runMainLoopUntil([&] {
      for (auto& f : fakes_) f->loop.drain();
      return done();
    });
  }

  std::optional<HttpResponse> call(const std::string& method, const std::string& path,
                                   const std::string& body, const std::string& type) {
    HttpRequest request;
    request.method = method;
    request.url = demo_->origin() + path;
    request.headers = {{"Content-Type", type}};
    if (!body.empty()) request.body = body;
    std::optional<HttpResponse> answer;
    bool done = false;
    http_->send(request, [&](std::optional<HttpResponse> r) {
      answer = std::move(r);
      done = true;
    });
    runMainLoopUntil([&] { return done; });
    return answer;
  }
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    auto answer =
        call(method, "/_demo/" + path, body.is_null() ? "" : body.dump(), "application/json");
    return answer && answer->body ? Json::parse(*answer->body, nullptr, false) : Json();
  }
  int requestsTo(const std::string& path) {
    int n = 0;
    const auto log = control("GET", "requests");
    for (const auto& r : log["requests"])
      if (r["path"] == path) ++n;
    return n;
  }
  // Signs in on the service's own page and returns the web session cookie.
  Cookie customerWebSignIn() {
    auto answer =
        call("POST", "/musteri-giris?service=esya&app=ios",
             "email=musteri%40ornek.com&password=demo1234", "application/x-www-form-urlencoded");
    EXPECT_TRUE(answer && answer->status == 302);
    for (const auto& [name, value] : answer->headers) {
      if (g_ascii_strcasecmp(name.c_str(), "Set-Cookie") != 0 ||
          !value.starts_with("brevalo_session="))
        continue;
      auto end = value.find(';');
      return makeCookie("brevalo_session", value.substr(16, end - 16), "127.0.0.1");
    }
    ADD_FAILURE() << "no web session cookie";
    return {};
  }
  std::optional<Json> vaultContents() {
    auto read = readVault(vault_);
    if (read.status != SecretStatus::ok) return std::nullopt;
    return Json::parse(read.blob, nullptr, false);
  }

  // Signs in on the service's page and lets a controller exchange the web
  // session for a saved one; returns the saved token.
  std::string saveCustomerSession() {
    auto& first = newController();
    first.applicationDidFinishLaunching();
    fake().window().cookieStore.cookies = {customerWebSignIn()};
    first.service = "esya";
    first.persistSession(workspace());
    EXPECT_TRUE(waitFor([&] { return !fake().web().loads.empty(); }));
    EXPECT_EQ(fake().web().loads.back(), workspace());
    auto vault = vaultContents();
    if (!vault || !(*vault)["esya"]["token"].is_string()) {
      ADD_FAILURE() << "nothing saved";
      return "";
    }
    EXPECT_EQ((*vault)["esya"]["workspace"], workspace());
    EXPECT_EQ(preferences_->getString("selectedService"), "esya");
    return (*vault)["esya"]["token"].get<std::string>();
  }
  std::string workspace() const { return demo_->origin() + "/musteri-hesabim?service=esya"; }

  std::filesystem::path root_;
  std::unique_ptr<DemoProcess> demo_;
  Settings settings_;
  ManualTickLoop loop_;
  SystemClock clock_;
  FakeLog log_;
  gtk::SecretVault vault_;
  std::unique_ptr<gtk::SoupHttpClient> http_;
  std::unique_ptr<JsonPreferences> preferences_;
  std::vector<std::unique_ptr<FakePlatform>> fakes_;
  std::vector<std::unique_ptr<Platform>> platforms_;
  std::vector<std::unique_ptr<AppDelegate>> apps_;
};

TEST_F(SessionJourney, SavedResumedRefusedRetriedAndLoggedOutOffline) {
  // 1. The web sign-in is exchanged for a session kept in the keyring.
  const auto token = saveCustomerSession();
  ASSERT_FALSE(token.empty());
  const auto workspace = this->workspace();
  ASSERT_EQ(fake().window().cookieStore.cookies.back().name, "kestrin_customer");
  EXPECT_EQ(fake().window().cookieStore.cookies.back().value, token);

  // 2. A fresh controller resumes it from the keyring, with one request.
  control("POST", "requests/clear");
  auto& second = newController();
  second.applicationDidFinishLaunching();
  second.applicationDidBecomeActive();
  ASSERT_TRUE(fake().window().panel);
  EXPECT_EQ(fake().window().panel->message, "Hesabınız doğrulanıyor…");
  ASSERT_TRUE(waitFor([&] { return !fake().web().loads.empty(); }));
  EXPECT_EQ(fake().web().loads.back(), workspace);
  EXPECT_EQ(requestsTo("/api/ios/session/resume"), 1);

  // 3. The account is switched off: the resume is refused with a retry.
  control("POST", "accounts", {{"user", "musteri@ornek.com"}, {"enabled", false}});
  auto& third = newController();
  third.applicationDidFinishLaunching();
  ASSERT_TRUE(waitFor([&] { return fake().window().panel && fake().window().panel->retry; }));
  EXPECT_EQ(fake().window().panel->message,
            "Bu hesabın erişimi doğrulanamadı. Personel kaydı veya hesap yetkisi aktif "
            "olmayabilir.");
  control("POST", "accounts", {{"user", "musteri@ornek.com"}, {"enabled", true}});
  third.perform(Action::retrySession);
  ASSERT_TRUE(waitFor([&] { return !fake().web().loads.empty(); }));
  EXPECT_EQ(fake().web().loads.back(), workspace);

  // 4. Logout while the service is down: the revoked entry waits in the
  // keyring and is delivered once the service is back.
  demo_->stop();
  third.performLogout();
  ASSERT_TRUE(waitFor([&] {
    auto v = vaultContents();
    return v && !v->contains("esya") && v->size() == 1;
  }));
  drainMainLoop();
  // The logout request found no service; the entry stays.
  ASSERT_TRUE(waitFor([&] { return !third.restoring; }));
  EXPECT_EQ(vaultContents()->size(), 1u);
  ASSERT_TRUE(demo_->start());
  third.applicationDidBecomeActive();
  ASSERT_TRUE(waitFor([&] { return vaultContents() == Json::object(); }));
  bool revoked = false;
  const auto tokens = control("GET", "tokens");
  for (const auto& t : tokens["tokens"])
    if (t["token"] == token) revoked = t["revoked"].get<bool>();
  EXPECT_TRUE(revoked);
}

TEST_F(SessionJourney, PendingCountFollowsTheFeedAndMarkReadClearsIt) {
  ASSERT_FALSE(saveCustomerSession().empty());
  auto& app = newController();
  app.applicationDidFinishLaunching();
  ASSERT_TRUE(waitFor([&] { return !fake().web().loads.empty(); }));
  // The workspace page has loaded: the feed is polled at once.
  app.webViewDidFinishNavigation(WebViewId::web, workspace());
  auto& ui = fake().ui;
  ASSERT_TRUE(waitFor([&] { return fake().window().notices.text == "Bildirimler (2)"; }));
  EXPECT_TRUE(fake().window().notices.visible);
  EXPECT_EQ(ui.badge, 2);
  EXPECT_EQ(ui.status->title, " 2");

  control("POST", "feed/add",
          {{"feed", "/api/desktop/customer-notifications?service=esya"}, {"count", 3}});
  app.pollNotifications();  // one tick
  ASSERT_TRUE(waitFor([&] { return fake().window().notices.text == "Bildirimler (5)"; }));
  EXPECT_EQ(ui.badge, 5);
  EXPECT_EQ(ui.status->tooltip, "Brevalo · 5 bekleyen işlem");

  app.perform(Action::openNotices);
  ASSERT_TRUE(waitFor([&] { return !fake().window().notices.visible && !ui.badge; }));
  EXPECT_EQ(ui.status->title, "");
  EXPECT_TRUE(app.ids.empty());
  app.pollNotifications();
  ASSERT_TRUE(waitFor([&] { return fake().window().notices.text == "Bildirimler (0)"; }));
}

}  // namespace
}  // namespace brevalo::test
