// Turning a saved session back into a signed-in web view.

#include <chrono>
#include <vector>

#include "account/requests.h"
#include "shell/app_delegate.h"
#include "webbridge/url_rules.h"

namespace brevalo {

namespace {

constexpr const char* kConnectionMessage = "Bağlantı kurulamadı. Oturumunuz korunuyor.";
constexpr const char* kUnconfirmedMessage = "Hesap erişimi doğrulanamadı.";
constexpr const char* kRefusedMessage =
    "Bu hesabın erişimi doğrulanamadı. Personel kaydı veya hesap yetkisi aktif olmayabilir.";
constexpr std::int64_t kCustomerCookieLifetime = 34'560'000;  // 400 days
constexpr std::size_t kAutoResumes = 3;
constexpr auto kAutoResumeWindow = std::chrono::seconds(60);

bool isStaffService(const std::string& key) { return key == "adisyon" || key == "paket"; }

}  // namespace

void AppDelegate::resumeSession(const std::string& key) {
  auto record = saved.find(key);
  if (record == saved.end() || !record->second.contains("token")) {
    // Without a token there is nothing to resume. Go straight to the local
    // home page: the home action would send us back to the workspace, and
    // from a status panel into another resume, without end.
    showLocalHome();
    return;
  }
  if (restoring) {
    pendingRestore = key;
    return;
  }
  restoring = true;
  service = key;
  publishPendingCount();
  const auto sentGeneration = ++generation;
  const auto token = record->second.at("token");

  Json body = {{"installation_id", installationIdentifier()}, {"service", key}};
  session = true;
  platform_.http.send(
      bearerRequest(settings_.serviceOrigin + "/api/ios/session/resume", token, compactJson(body),
                    settings_),
      guarded([this, sentGeneration, key, token](const std::optional<HttpResponse>& response) {
        finishResumeSession(sentGeneration, key, token, response);
      }));
}

// The service showed its sign-in page although a session of the current
// service is saved: its web session is gone, and a resume brings it back.
// A service whose pages keep sending us there (by a redirect, or by their
// own script once they have loaded, feed and all) would have us resume
// without end, and a page that finished loading proves nothing about the
// session. So at most kAutoResumes automatic resumes per service in any
// minute; then the user decides, from the status panel, whose retry button
// resumes once more.
void AppDelegate::resumeFromSignInPage() {
  if (restoring) return;
  const auto now = platform_.clock.now();
  auto& times = autoResumes_[service];
  std::erase_if(times, [now](auto t) { return now - t >= kAutoResumeWindow || t > now; });
  if (times.size() >= kAutoResumes) return showStatusPanel(kUnconfirmedMessage, true);
  times.push_back(now);
  resumeSession(service);
}

void AppDelegate::finishResumeSession(std::int64_t sentGeneration, const std::string& key,
                                      const std::string& token,
                                      const std::optional<HttpResponse>& response) {
  restoring = false;
  if (pendingRestore) {
    auto next = *pendingRestore;
    pendingRestore.reset();
    resumeSession(next);
    return;
  }
  if (generation != sentGeneration) return;

  const int code = response ? response->status : 0;
  recordDiagnostic("resume", {{"service", key}, {"status", code}});
  if (!response) return showStatusPanel(kConnectionMessage, true);

  if (isSuccess(response)) {
    auto answer = jsonObject(response->body);
    auto url = answer ? textMember(*answer, "workspace") : std::nullopt;
    if (!url || !isServiceURL(*url, settings_)) return showStatusPanel(kConnectionMessage, true);
    if (auto record = saved.find(key); record != saved.end()) {
      record->second["workspace"] = *url;
      storeSavedSessions();
    }
    workspace = *url;
    if (isStaffService(key)) return loadServicePage(*url);
    return restoreCustomerCookie(token, *url);
  }
  if (code == 401 || code == 403) return showStatusPanel(kRefusedMessage, true);
  showStatusPanel(kConnectionMessage, true);
}

void AppDelegate::restoreCustomerCookie(const std::string& token, const std::string& url) {
  Cookie cookie;
  cookie.name = "kestrin_customer";
  cookie.value = token;
  cookie.domain = settings_.serviceHost;
  cookie.path = "/";
  cookie.secure = true;
  cookie.httpOnly = true;
  cookie.expires =
      std::chrono::duration_cast<std::chrono::seconds>(platform_.clock.now().time_since_epoch())
          .count() +
      kCustomerCookieLifetime;
  const auto sentGeneration = generation;
  window->cookies().set(cookie, guarded([this, cookie, url, sentGeneration] {
                          recordDiagnostic("customer_cookie", {{"http_only", cookie.httpOnly},
                                                               {"secure", cookie.secure}});
                          // A logout or another service chosen meanwhile: the old workspace stays
                          // shut.
                          if (generation != sentGeneration) return;
                          loadServicePage(url);
                        }));
}

}  // namespace brevalo
