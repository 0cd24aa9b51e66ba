// Exchanging the web sign-in (cookies of the main web view) for a saved,
// long-lived session.

#include "account/requests.h"
#include "shell/app_delegate.h"
#include "webbridge/url_rules.h"

namespace brevalo {

namespace {
constexpr const char* kExchangeFailed =
    "Oturum kalıcı olarak kaydedilemedi. İnternet bağlantınızı kontrol edip yeniden deneyin.";
constexpr const char* kVaultFailed = "Oturum güvenli olarak kaydedilemedi.";
}  // namespace

void AppDelegate::persistSession(const std::string& pageUrl) {
  if (persisting || exchangeHeld_.contains(service)) return;
  persisting = true;
  allowVaultRead();  // the user signed in: the session needs the vault
  const auto sentService = service;
  const auto sentGeneration = generation;
  Json body = {
      {"installation_id", installationIdentifier()}, {"service", service}, {"workspace", pageUrl}};
  sendCookieRequest(settings_.serviceOrigin + "/api/ios/session/exchange", "POST",
                    compactJson(body),
                    [this, sentService, sentGeneration](std::optional<HttpResponse> response) {
                      finishPersistSession(sentService, sentGeneration, response);
                    });
}

void AppDelegate::finishPersistSession(const std::string& sentService, std::int64_t sentGeneration,
                                       const std::optional<HttpResponse>& response) {
  persisting = false;
  std::optional<std::string> token, url;
  if (isSuccess(response)) {
    if (auto answer = jsonObject(response->body)) {
      token = textMember(*answer, "token");
      url = textMember(*answer, "workspace");
    }
  }
  if (service != sentService || generation != sentGeneration) {
    // The user moved on (logged out, chose another service, the page
    // changed) while the service issued a session: nobody wants it, and a
    // valid token nobody holds is given back, never saved or opened.
    if (token) giveBack(sentService, *token, url);
    return;
  }
  if (!token || !url || !isServiceURL(*url, settings_)) {
    showAlert(kExchangeFailed);
    return;
  }

  // A session of this service may have been saved meanwhile (the vault
  // answered after the exchange began): it is given back, not overwritten.
  if (auto earlier = saved.find(sentService); earlier != saved.end() &&
                                              earlier->second.contains("token") &&
                                              earlier->second.at("token") != *token)
    revokeSession(sentService);
  saved[sentService] = {{"token", *token}, {"workspace", *url}};
  storeSavedSessions([this, sentService, sentGeneration, sent = *token](bool written) {
    auto record = saved.find(sentService);
    const bool stillOurs = record != saved.end() && record->second.contains("token") &&
                           record->second.at("token") == sent;
    if (!written) {
      // A session we cannot keep safely is given back to the service at
      // once, and no page exchanges it again until the user signs in or
      // chooses a service: each exchange would only make another session to
      // give back, and another alert.
      exchangeHeld_.insert(sentService);
      if (stillOurs) revokeSession(sentService);
      showAlert(kVaultFailed);
      return;
    }
    // Kept; opened only when the user is still where the exchange began.
    if (!stillOurs || service != sentService || generation != sentGeneration) return;
    platform_.preferences.set(kSelectedServiceKey, sentService);
    resumeSession(sentService);
  });
}

void AppDelegate::showAlert(const std::string& message) {
  if (window) window->alert(message, "", {}, nullptr);
}

}  // namespace brevalo
