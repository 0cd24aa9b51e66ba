// The 2.5-second tick: the delivered snapshot, the push binding check and
// the notification feed of the current page; and marking notices read.

#include "account/requests.h"
#include "notifications/feed_answer.h"
#include "notifications/presentation_rules.h"
#include "shell/app_delegate.h"
#include "shell/interface_model.h"
#include "webbridge/url_rules.h"

namespace brevalo {

void AppDelegate::pollNotifications() {
  flushPreferencesWhenDue();
  platform_.notifications.delivered(
      guarded([this](const std::vector<DeliveredNotification>& shown) {
        platform_.preferences.set("diagnostic_delivered", deliveredSnapshot(shown));
      }));
  bindPushDevice();
  publishPendingCount();
  if (polling || endpoint.empty() || endpointService != service) return;
  if (!parseUrl(endpoint)) return;
  polling = true;
  const auto sentGeneration = generation;
  const auto sentService = service;
  sendCookieRequest(endpoint, "GET", std::nullopt,
                    [this, sentGeneration, sentService](std::optional<HttpResponse> response) {
                      finishPollNotifications(sentGeneration, sentService, response);
                    });
}

// A notification click switches `service` at once even when its resume has
// to wait for the one in flight (and so has not moved `generation` yet).
void AppDelegate::finishPollNotifications(std::int64_t sentGeneration,
                                          const std::string& sentService,
                                          const std::optional<HttpResponse>& response) {
  polling = false;
  if (sentGeneration != generation || sentService != service || !response) return;
  if (response->status == 401 || response->status == 403)
    return showStatusPanel("Hesap erişimi doğrulanamadı.", true);
  if (!isSuccess(response)) return;
  const auto count = readFeedAnswer(*response->body, feedIds_);
  if (!count) return;

  // An unchanged feed leaves the ids, the title and what is shown alone.
  if (feedIds_ != ids) ids.swap(feedIds_);
  if (titledCount_ != count) {
    notices->setTitle(std::string(kNoticesTitle) + " (" + std::to_string(*count) + ")");
    titledCount_ = count;
  }
  notices->setVisible(*count > 0);
  updateBadge(static_cast<long long>(*count));
  alertNewNotices();
}

void AppDelegate::markNoticesRead() {
  if (endpoint.find("/api/desktop/customer-notifications") == std::string::npos || ids.empty())
    return;
  const auto sentGeneration = generation;
  const auto sentService = service;
  sendCookieRequest(settings_.serviceOrigin + "/api/desktop/customer-notifications/read", "POST",
                    compactJson(Json{{"ids", ids}}),
                    [this, sentGeneration, sentService](std::optional<HttpResponse> response) {
                      finishMarkNoticesRead(sentGeneration, sentService, response);
                    });
}

void AppDelegate::finishMarkNoticesRead(std::int64_t sentGeneration, const std::string& sentService,
                                        const std::optional<HttpResponse>& response) {
  if (sentGeneration != generation || sentService != service || !response ||
      response->status != 200)
    return;
  ++generation;
  ids.clear();
  notices->setVisible(false);
  const auto key = service;
  platform_.notifications.delivered(
      guarded([this, key](const std::vector<DeliveredNotification>& shown) {
        clearServiceNotifications(shown, key);
      }));
  updateBadge(0);
}

}  // namespace brevalo
