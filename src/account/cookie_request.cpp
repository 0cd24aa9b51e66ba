// Requests that carry the signed-in web session's cookies.

#include "account/requests.h"
#include "shell/app_delegate.h"

namespace brevalo {

void AppDelegate::sendCookieRequest(const std::string& url, const std::string& method,
                                    std::optional<std::string> body, HttpCompletion completion) {
  if (!window) {
    // Without the main web view there are no cookies to send; answer as an
    // unreachable service so in-flight flags are still cleared.
    if (completion) platform_.loop.post(guarded([completion] { completion(std::nullopt); }));
    return;
  }
  window->cookies().getAll(
      guarded([this, url, method, body = std::move(body),
               completion = std::move(completion)](std::vector<Cookie> cookies) {
        session = true;
        platform_.http.send(buildServiceRequest(cookies, url, method, body, settings_),
                            completion ? HttpCompletion(guarded(completion)) : nullptr);
      }));
}

}  // namespace brevalo
