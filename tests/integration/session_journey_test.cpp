// A session saved against the demo service over TLS, kept in the real
// keyring, resumed by a fresh controller, refused and retried, and logged
// out while the service is down.

#include <gtest/gtest.h>

#include "demo_journey.h"
#include "platform/gtk/secret_vault.h"
#include "vault_calls.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

bool journeyEnvironment() {
  const char* keyring = std::getenv("BREVALO_SECRET_SERVICE");
  return keyring && !DemoProcess::binary().empty();
}

// The real network, keyring and preferences file under fake windows.
class SessionJourney : public DemoJourney {
 protected:
  void SetUp() override {
    if (!journeyEnvironment()) GTEST_SKIP() << "needs a private keyring and BREVALO_DEMO";
    startDemo("brevalo-journey");
    if (readVault(vault_).status == SecretStatus::ok) {
      ASSERT_TRUE(writeVault(vault_, "{}"));
    }
  }
  AppDelegate& newController() { return DemoJourney::newController(vault_); }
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
    fake().window().cookieStore.cookies = {
        makeCookie("brevalo_session", customerWebSignIn("esya"), "127.0.0.1")};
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

  gtk::SecretVault vault_;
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
