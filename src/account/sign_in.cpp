// The staff sign-in: the local sign-in page posts its form, we make the call
// and hand the answer back to the page.

#include "account/requests.h"
#include "account/sign_in_rules.h"
#include "shell/app_delegate.h"
#include "webbridge/url_rules.h"

namespace brevalo {

void AppDelegate::signIn(const Json& body) {
  if (!body.is_object()) return;
  for (const auto& [key, value] : body.items())
    if (!value.is_string()) return;
  auto customer = textMember(body, "customer_id");
  if (!customer || customer->empty()) return;
  if (service != "adisyon" && service != "paket") return;

  const auto sentGeneration = generation;
  const auto sentService = service;
  const bool withPassword = body.contains("password");
  if (withPassword) {
    exchangeHeld_.erase(service);  // signing in again
    allowVaultRead();
  }
  auto request =
      withPassword
          ? signInRequest(settings_.serviceOrigin + "/api/auth/login", "POST", compactJson(body))
          : signInRequest(settings_.serviceOrigin +
                              "/api/auth/users?customer_id=" + percentEncodeQueryValue(*customer),
                          "GET", std::nullopt);
  session = true;
  platform_.http.send(std::move(request), guarded([this, sentGeneration, sentService, withPassword](
                                                      const std::optional<HttpResponse>& response) {
                        finishSignIn(sentGeneration, sentService, response, withPassword);
                      }));
}

void AppDelegate::finishSignIn(std::int64_t sentGeneration, const std::string& sentService,
                               const std::optional<HttpResponse>& response, bool withPassword) {
  if (generation != sentGeneration || service != sentService) return;

  auto answer = response ? jsonObject(response->body) : std::nullopt;
  if (!answer) answer = Json{{"detail", "Sunucuya bağlanılamadı. Tekrar deneyin."}};

  if (response && response->status == 200) {
    if (withPassword) {
      if (auto url = signInRedirect(*answer, settings_); url) return loadServicePage(*url);
    }
    filterUsersByRole(*answer, sentService);
  }
  // The page only ever sees JSON we encoded ourselves, never the raw body,
  // and gets it as the argument of its result(), as data. The text is ASCII
  // only (every other character as a \u escape), whatever the server sent.
  home->callFunction("result", asciiJson(*answer));
}

}  // namespace brevalo
