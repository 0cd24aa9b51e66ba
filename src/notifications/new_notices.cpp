// Alerts about new notices in the feed of the current service, for as long
// as no push service delivers the service's own notifications: the feed is
// polled anyway, and an id it did not hold before is a notice the user has
// not been told about.

#include <string_view>
#include <unordered_set>

#include "notifications/presentation_rules.h"
#include "shell/app_delegate.h"

namespace brevalo {

namespace {
constexpr const char* kNewNoticesKind = "new_notices";
}  // namespace

std::string newNoticesIdentifier(const std::string& key) { return "new-notices-" + key; }

Json newNoticesUserInfo(const std::string& key) {
  return {{"service", key}, {"kind", kNewNoticesKind}};
}

bool isNewNoticesAlert(const Json& userInfo) {
  if (!userInfo.is_object()) return false;
  auto kind = userInfo.find("kind");
  return kind != userInfo.end() && kind->is_string() && *kind == kNewNoticesKind;
}

std::string newNoticesBody(std::size_t count) {
  return count == 1 ? "Yeni bildirim" : std::to_string(count) + " yeni bildirim";
}

// Runs for every accepted feed answer, with `ids` already holding it. The
// first answer after a launch, a page load or a change of service or feed
// only becomes the baseline: what it holds is not new to the user.
void AppDelegate::alertNewNotices() {
  if (!feedBaseline_ || feedBaseline_->service != service || feedBaseline_->endpoint != endpoint) {
    feedBaseline_ = FeedBaseline{service, endpoint, ids};
    return;
  }
  if (feedBaseline_->ids == ids) return;  // the usual tick: nothing to compare
  const std::unordered_set<std::string_view> before(feedBaseline_->ids.begin(),
                                                    feedBaseline_->ids.end());
  std::unordered_set<std::string_view> added;
  for (const auto& id : ids)
    if (!before.contains(id)) added.insert(id);
  const auto count = added.size();
  feedBaseline_->ids = ids;
  if (count > 0) postNewNoticesAlert(count);
}

// With a push token the service's own notifications arrive; an alert of
// ours would tell the same news twice.
void AppDelegate::postNewNoticesAlert(std::size_t count) {
  if (auto token = platform_.preferences.getString(kPushTokenKey); token && !token->empty()) return;
  if (noticesPaused()) return;  // the count and the badge still tell
  NotificationRequest request;
  request.identifier = newNoticesIdentifier(service);
  request.title = "Brevalo";
  request.body = newNoticesBody(count);
  request.soundPath = platform_.desktop.resourcePath("kestrin_standard.wav").value_or("");
  request.userInfo = newNoticesUserInfo(service);
  platform_.notifications.add(request, nullptr);
}

// What the notices button does, for the service the alert is about: its
// notices are marked read and its workspace opens. An alert about another
// service than the current one (left since, or shown by an earlier run)
// switches to that service first; its ids are not known yet, so nothing is
// marked read.
void AppDelegate::openNewNoticesAlert(const Json& userInfo) {
  const auto key = notificationService(userInfo);
  recordDiagnostic("notification_open", {{"service", key.value_or("")}});
  if (!key) return;
  if (*key == service) {
    markNoticesRead();
    openWorkspace();
    return;
  }
  if (!isSwitchableService(*key) || !saved.contains(*key)) return;
  service = *key;
  platform_.preferences.set(kSelectedServiceKey, *key);
  resumeSession(*key);
}

}  // namespace brevalo
