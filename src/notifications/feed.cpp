// The 2.5-second tick: the delivered snapshot, the push binding check and
// the notification feed of the current page; and marking notices read.

#include <cmath>

#include "account/requests.h"
#include "notifications/presentation_rules.h"
#include "shell/app_delegate.h"
#include "shell/interface_model.h"
#include "webbridge/url_rules.h"

namespace brevalo {

namespace {

// The plain text of a feed item's id: a string unchanged, a number in decimal.
std::optional<std::string> idText(const Json& item) {
  auto id = item.find("id");
  if (id == item.end()) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number_integer() || id->is_number_unsigned()) return id->dump();
  if (id->is_number_float()) {
    // 42.0 is the number 42, written "42"; a fraction keeps its shortest form.
    const double value = id->get<double>();
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18)
      return std::to_string(static_cast<long long>(value));
    return id->dump();
  }
  if (id->is_boolean()) return id->get<bool>() ? "1" : "0";
  return std::nullopt;
}

}  // namespace

void AppDelegate::pollNotifications() {
  platform_.notifications.delivered(
      guarded([this](const std::vector<DeliveredNotification>& shown) {
        platform_.preferences.set("diagnostic_delivered", deliveredSnapshot(shown));
      }));
  bindPushDevice();
  if (polling || endpoint.empty()) return;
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
  auto answer = jsonObject(response->body);
  if (!answer) return;
  auto items = answer->find("notifications");
  if (items == answer->end() || !items->is_array()) return;
  for (const auto& item : *items)
    if (!item.is_object()) return;

  ids.clear();
  for (const auto& item : *items)
    if (auto id = idText(item)) ids.push_back(*id);
  const auto count = static_cast<long long>(items->size());
  notices->setTitle(std::string(kNoticesTitle) + " (" + std::to_string(count) + ")");
  notices->setVisible(count > 0);
  updateBadge(count);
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
