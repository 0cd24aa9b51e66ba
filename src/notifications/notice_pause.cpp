// Pausing the desktop alerts: the rules of the pause's end, and the
// controller's side (the menu, the preference, the end coming by itself).

#include "notifications/notice_pause.h"

#include <cmath>
#include <string>

#include "shell/app_delegate.h"

namespace brevalo {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::seconds;

// With the floor in local(), `sinceMidnight` stays from 00:00:00 up to but not including 24 hours.
struct LocalTime {
  std::chrono::sys_days day;  // the local calendar day
  seconds sinceMidnight;
};

// Shifting by the offset first lets plain UTC calendar arithmetic give local days: 23:30 UTC at +3
// hours becomes 02:30 of the next day. Flooring, not truncating, keeps times before the epoch on
// their own day.
LocalTime local(TimePoint at, seconds utcOffset) {
  auto shifted = std::chrono::floor<seconds>(at) + utcOffset;
  auto day = std::chrono::floor<days>(shifted);
  return {day, shifted - day};
}

// Undoes local() when given the same offset: 08:00 at +3 hours is 05:00 UTC.
TimePoint fromLocal(std::chrono::sys_days day, seconds sinceMidnight, seconds utcOffset) {
  return TimePoint(day + sinceMidnight - utcOffset);
}

std::string twoDigits(long long value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

std::optional<TimePoint> pauseEnd(NoticePause pause, TimePoint now, seconds utcOffset) {
  switch (pause) {
    case NoticePause::anHour:
      return now + hours(1);
    case NoticePause::untilMorning: {
      auto [day, time] = local(now, utcOffset);
      // Chosen at 23:00 on the 5th or at 02:00 on the 6th, the pause ends at 08:00 on the 6th.
      // From 06:00 on the next day counts, so 07:00 gives a pause of 25 hours.
      if (time >= hours(6)) day += days(1);
      return fromLocal(day, hours(kMorningHour), utcOffset);
    }
    case NoticePause::untilResumed:
      return std::nullopt;
  }
  return std::nullopt;
}

// The outer optional tells whether there is a pause, the inner `until` whether it ends by itself.
// A missing value, false, text or null all read as no pause.
std::optional<StoredPause> pauseFromStored(const std::optional<Json>& stored) {
  if (!stored) return std::nullopt;
  if (stored->is_boolean())
    return stored->get<bool>() ? std::optional(StoredPause{}) : std::nullopt;
  if (!stored->is_number()) return std::nullopt;
  // Integers and fractions are both accepted; the cast below drops the fraction, so 90.7 reads as
  // 90 seconds.
  double value = stored->get<double>();
  // Beyond a few thousand years is no time a pause was set to.
  if (!std::isfinite(value) || value < 0 || value > 1e11) return std::nullopt;
  return StoredPause{TimePoint(seconds(static_cast<long long>(value)))};
}

// Keeps whole seconds only, so a pause may end up to a second early. No end is stored as true,
// which pauseFromStored reads back as a pause without an end.
Json storedPause(const std::optional<TimePoint>& until) {
  if (!until) return true;
  return std::chrono::duration_cast<seconds>(until->time_since_epoch()).count();
}

std::string resumeNoticesTitle(const std::optional<StoredPause>& pause, TimePoint now,
                               seconds utcOffset) {
  if (!pause) return "Bildirimler açık";
  if (!pause->until) return "Bildirimleri aç (siz açana kadar duraklatıldı)";
  // Both times use one offset, so the day comparison is between local calendar days and not spans
  // of 24 hours.
  auto end = local(*pause->until, utcOffset);
  auto today = local(now, utcOffset).day;
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(end.sinceMidnight).count();
  // For an end at 14:30 `minutes` is 870: 870 / 60 gives 14 and 870 % 60 gives 30.
  std::string clock = twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
  std::string when;
  if (end.day == today) {
    when = "bugün " + clock;
  } else if (end.day == today + days(1)) {
    when = "yarın " + clock;
  } else {
    // Any other day, even one already past, is written as day and month without the year.
    std::chrono::year_month_day date{end.day};
    when = twoDigits(static_cast<unsigned>(date.day())) + "." +
           twoDigits(static_cast<unsigned>(date.month())) + " " + clock;
  }
  return "Bildirimleri aç (duraklatma bitişi: " + when + ")";
}

// --- the controller's side

void AppDelegate::pauseNotices(NoticePause pause) {
  // One clock reading serves both the end and the offset, so the two belong to the same moment.
  const auto now = platform_.clock.now();
  platform_.preferences.set(kNoticesPausedUntilKey,
                            storedPause(pauseEnd(pause, now, platform_.clock.utcOffset(now))));
  // The menu entry is built from the stored value, so this must come after the preference is set.
  showNoticePause();
}

void AppDelegate::resumeNotices() {
  platform_.preferences.remove(kNoticesPausedUntilKey);
  showNoticePause();
}

// A pause whose time has come ends here, whoever asks first: the tick, or
// an alert about to be shown.
bool AppDelegate::noticesPaused() {
  auto pause = pauseFromStored(platform_.preferences.get(kNoticesPausedUntilKey));
  // The end itself no longer counts as paused. A pause without `until` skips this and lasts until
  // resumeNotices() is called.
  if (pause && pause->until && platform_.clock.now() >= *pause->until) {
    // Asking can therefore change state: the key is removed and the menu entry redrawn.
    resumeNotices();
    return false;
  }
  return pause.has_value();
}

void AppDelegate::showNoticePause() {
  const auto now = platform_.clock.now();
  auto pause = pauseFromStored(platform_.preferences.get(kNoticesPausedUntilKey));
  MenuEntry entry{resumeNoticesTitle(pause, now, platform_.clock.utcOffset(now)),
                  Action::resumeNotices};
  // With nothing to resume, the entry only informs.
  entry.enabled = pause.has_value();
  platform_.ui.updateMenuEntry(entry);
}

}  // namespace brevalo
