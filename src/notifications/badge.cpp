// The pending count on the launcher badge and beside the status item.

#include "notifications/badge_text.h"
#include "shell/app_delegate.h"

namespace brevalo {

BadgeTexts badgeTexts(long long count) {
  BadgeTexts t;
  t.count = count < 0 ? 0 : count;
  const auto n = std::to_string(t.count);
  if (t.count > 0) {
    t.badge = t.count;
    t.title = " " + (t.count > 99 ? std::string("99+") : n);
  }
  t.tooltip = "Brevalo · " + n + " bekleyen işlem";
  t.accessibleLabel = "Brevalo, " + n + " bekleyen işlem";
  return t;
}

void AppDelegate::updateBadge(long long count) {
  const long long shown = count < 0 ? 0 : count;
  if (shownCount_ == shown) {
    // Nothing shown changes: the launcher and the tray hear nothing, the log
    // gets no line, and the record only takes the new time.
    storeDiagnostic("notification_count", {{"count", shown}});
    return publishPendingCount();
  }
  const auto t = badgeTexts(shown);
  platform_.ui.setLauncherBadge(t.badge);
  if (status) {
    status->setTitle(t.title);
    status->setTooltip(t.tooltip);
    status->setAccessibleLabel(t.accessibleLabel);
  }
  shownCount_ = shown;
  recordDiagnostic("notification_count", {{"count", t.count}});
  publishPendingCount();
}

// Called wherever the count, the service or the notices button may have
// changed, and on every tick; only a change reaches the desktop.
void AppDelegate::publishPendingCount() {
  PendingCount now{shownCount_.value_or(0), service, notices && notices->isVisible()};
  if (publishedCount_ == now) return;
  platform_.ui.publishPendingCount(now);
  publishedCount_ = std::move(now);
}

}  // namespace brevalo
