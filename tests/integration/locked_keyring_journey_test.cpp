// A keyring that is locked when the app starts and opened later, against the
// real gnome-keyring, the real vault and the demo service: while it cannot be
// read the app starts signed out and writes nothing over it, and the first
// sign-in after it opened keeps everything it held beside the new session.
//
//   with_keyring.sh --locked integration_tests --gtest_filter='SessionJourneyLocked.*'

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "demo_journey.h"
#include "login_keyring.h"
#include "platform/gtk/secret_vault.h"
#include "vault_calls.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

constexpr char kInstallation[] = "0f3c2a9e-6d41-4b7a-9c1e-5a2b8d7e4f10";
constexpr char kRevokedKey[] = "_revoked_6b1d9e42-3c7a-4f05-8e2d-91a4c0b7d356";
constexpr char kVaultFailed[] = "Oturum güvenli olarak kaydedilemedi.";

// The real vault as the controllers see it, counting their calls: those not
// answered yet, and the writes and kept-aside copies asked for.
class WatchedVault : public SecretStore {
 public:
  explicit WatchedVault(SecretStore& real) : real_(real) {}
  void read(std::function<void(SecretStatus, std::string)> done) override {
    ++pending;
    real_.read([this, done = std::move(done)](SecretStatus status, std::string blob) {
      --pending;
      done(status, std::move(blob));
    });
  }
  void write(std::string blob, std::function<void(bool)> done) override {
    ++pending;
    ++writes;
    real_.write(std::move(blob), answered(std::move(done)));
  }
  void keepAside(std::string blob, std::string account, std::function<void(bool)> done) override {
    ++pending;
    ++keptAside;
    real_.keepAside(std::move(blob), std::move(account), answered(std::move(done)));
  }
  bool awaitingUser() const override { return real_.awaitingUser(); }

  int pending = 0;
  int writes = 0;
  int keptAside = 0;

 private:
  std::function<void(bool)> answered(std::function<void(bool)> done) {
    return [this, done = std::move(done)](bool ok) {
      --pending;
      done(ok);
    };
  }
  SecretStore& real_;
};

// Where the keyring's password comes from: with_keyring.sh --locked.
const char* lockedKeyringPassword() {
  const char* keyring = std::getenv("BREVALO_SECRET_SERVICE");
  if (!keyring || std::string(keyring) != "locked") return nullptr;
  return std::getenv("BREVALO_KEYRING_PASSWORD");
}

class SessionJourneyLocked : public DemoJourney {
 protected:
  void SetUp() override {
    if (!lockedKeyringPassword() || DemoProcess::binary().empty()) {
      GTEST_SKIP() << "needs the locked keyring of with_keyring.sh --locked and BREVALO_DEMO";
    }
    startDemo("brevalo-locked-journey");
    preferences_->set(kInstallationIdKey, kInstallation);
  }
  AppDelegate& newController() { return DemoJourney::newController(watched_); }

  // Every token the service issued, with whether it is revoked.
  std::map<std::string, bool> issuedTokens() {
    std::map<std::string, bool> tokens;
    const auto issued = control("GET", "tokens");
    for (const auto& t : issued["tokens"])
      tokens[t["token"].get<std::string>()] = t["revoked"].get<bool>();
    return tokens;
  }

  // Signs a member of staff of business 42 in, as the staff sign-in does.
  std::string staffWebSignIn(const std::string& username) {
    Json login = {{"customer_id", "42"}, {"username", username}, {"password", "demo1234"}};
    auto answer =
        call("POST", "/api/auth/login", login.dump(), {{"Content-Type", "application/json"}});
    EXPECT_TRUE(answer && answer->status == 200 && answer->body);
    if (!answer || !answer->body) return "";
    auto link = Json::parse(*answer->body, nullptr, false).value("redirect", "");
    return webSessionOf(call("GET", link, "", {}));
  }
  // Exchanges a web session for a saved one of `service`, as an earlier run
  // of the app on this installation did; the record it would have kept.
  Json exchange(const std::string& webSession, const std::string& service) {
    Json body = {{"installation_id", kInstallation},
                 {"service", service},
                 {"workspace", demo_->origin() + "/"}};
    auto answer = call("POST", "/api/ios/session/exchange", body.dump(),
                       {{"Content-Type", "application/json"},
                        {"Origin", demo_->origin()},
                        {"Cookie", "brevalo_session=" + webSession}});
    EXPECT_TRUE(answer && answer->status == 200 && answer->body);
    auto record = answer && answer->body ? Json::parse(*answer->body, nullptr, false) : Json();
    EXPECT_TRUE(record.is_object() && record["token"].is_string() &&
                record["workspace"].is_string());
    return record;
  }

  // What an earlier run left in the keyring: sessions of two services, and
  // one it gave up whose logout never reached the service.
  Json earlierRun() {
    Json sessions = Json::object();
    sessions["evcil"] = exchange(customerWebSignIn("evcil"), "evcil");
    sessions["paket"] = exchange(staffWebSignIn("kurye"), "paket");
    sessions[kRevokedKey] = {{"token", exchange(customerWebSignIn("esya"), "esya")["token"]},
                             {"service", "esya"}};
    return sessions;
  }

  std::optional<Json> vaultContents() {
    auto read = readVault(vault_);
    if (read.status != SecretStatus::ok) return std::nullopt;
    return Json::parse(read.blob, nullptr, false);
  }
  std::vector<std::string> alertMessages() {
    std::vector<std::string> messages;
    for (const auto& a : fake().window().alerts) messages.push_back(a.message);
    return messages;
  }
  std::string workspace(const std::string& service) const {
    return demo_->origin() + "/musteri-hesabim?service=" + service;
  }

  // The user picks the customer service `service` on the home page and signs
  // in on its page; the web view then reaches the workspace.
  void signInThroughTheApp(AppDelegate& app, const std::string& service) {
    app.chooseService(Json(service));
    fake().window().cookieStore.cookies = {
        makeCookie("brevalo_session", customerWebSignIn(service), "127.0.0.1")};
    app.persistSession(workspace(service));
  }

  gtk::SecretVault vault_;
  WatchedVault watched_{vault_};
};

TEST_F(SessionJourneyLocked, OpenedBeforeTheNextSignInLosesNothing) {
  // The earlier run's item, laid out unlike the app's compact writes so that
  // any rewrite shows, in a keyring the user then locked.
  ASSERT_TRUE(unlockLoginKeyring(lockedKeyringPassword()));
  const Json earlier = earlierRun();
  const std::string earlierItem = earlier.dump(2);
  ASSERT_TRUE(writeVault(vault_, earlierItem));
  ASSERT_TRUE(lockLoginKeyring());
  const auto evcil = earlier["evcil"]["token"].get<std::string>();
  const auto paket = earlier["paket"]["token"].get<std::string>();
  const auto givenUp = earlier[kRevokedKey]["token"].get<std::string>();
  preferences_->set(kSelectedServiceKey, "evcil");
  control("POST", "requests/clear");

  // 1. Launched while locked (the unlock prompt cannot be shown): signed
  // out, with nothing to resume, and nothing written.
  auto& app = newController();
  app.applicationDidFinishLaunching();
  ASSERT_TRUE(waitFor([&] { return !fake().window().panel && watched_.pending == 0; }));
  EXPECT_TRUE(app.saved.empty());
  EXPECT_TRUE(fake().home().visible);
  EXPECT_EQ(requestsTo("/api/ios/session/resume"), 0);

  // 2. A sign-in while it is still locked: the new session cannot be kept,
  // the user is told, and the session is given back to the service.
  signInThroughTheApp(app, "esya");
  ASSERT_TRUE(waitFor([&] { return !fake().window().alerts.empty(); }));
  EXPECT_EQ(alertMessages(), std::vector<std::string>{kVaultFailed});
  ASSERT_TRUE(waitFor([&] { return app.saved.empty() && watched_.pending == 0; }));
  const std::set<std::string> earlierTokens = {evcil, paket, givenUp};
  std::vector<std::string> refused;
  for (const auto& [token, revoked] : issuedTokens()) {
    if (earlierTokens.contains(token)) {
      EXPECT_FALSE(revoked) << "a token of the earlier run was revoked while locked";
    } else {
      refused.push_back(token);
      EXPECT_TRUE(revoked) << "the session that could not be kept was not given back";
    }
  }
  EXPECT_EQ(refused.size(), 1u);
  EXPECT_EQ(requestsTo("/api/ios/session/logout", givenUp), 0);
  EXPECT_EQ(watched_.writes, 0);
  EXPECT_EQ(watched_.keptAside, 0);

  // 3. The user opens the keyring: the item is exactly as the earlier run
  // left it.
  ASSERT_TRUE(unlockLoginKeyring(lockedKeyringPassword()));
  auto opened = readVault(vault_);
  ASSERT_EQ(opened.status, SecretStatus::ok);
  EXPECT_EQ(opened.blob, earlierItem);

  // 4. The user chooses the service again and signs in. The service holds
  // the earlier run's logout until the test lets it go, so the item can be
  // seen holding everything.
  control("POST", "override", {{"path", "/api/ios/session/logout"}, {"hang", true}});
  signInThroughTheApp(app, "esya");
  ASSERT_TRUE(waitFor([&] {
    const auto& loads = fake().web().loads;
    return !loads.empty() && loads.back() == workspace("esya");
  }));
  EXPECT_EQ(alertMessages(), std::vector<std::string>{kVaultFailed});  // no second one
  ASSERT_TRUE(app.saved.contains("esya"));
  const auto signedIn = app.saved.at("esya");
  EXPECT_EQ(signedIn.at("workspace"), workspace("esya"));
  EXPECT_EQ(std::count(refused.begin(), refused.end(), signedIn.at("token")), 0)
      << "the session given back came back";
  Json expected = earlier;
  expected["esya"] = {{"token", signedIn.at("token")}, {"workspace", workspace("esya")}};
  EXPECT_EQ(vaultContents().value_or(Json()), expected);
  EXPECT_EQ(Json(app.saved), expected);

  // 5. The earlier run's logout has reached the service; once it is
  // answered, its entry leaves the item and nothing else does.
  ASSERT_TRUE(waitFor([&] { return requestsTo("/api/ios/session/logout", givenUp) > 0; }));
  control("POST", "override/clear", {{"path", "/api/ios/session/logout"}});
  ASSERT_TRUE(waitFor([&] {
    auto item = vaultContents();
    return item && !item->contains(kRevokedKey);
  }));
  expected.erase(kRevokedKey);
  EXPECT_EQ(vaultContents().value_or(Json()), expected);
  const auto tokens = issuedTokens();
  EXPECT_TRUE(tokens.at(givenUp));
  EXPECT_FALSE(tokens.at(evcil));
  EXPECT_FALSE(tokens.at(paket));
  EXPECT_FALSE(tokens.at(signedIn.at("token")));
  EXPECT_EQ(watched_.keptAside, 0);
}

}  // namespace
}  // namespace brevalo::test
