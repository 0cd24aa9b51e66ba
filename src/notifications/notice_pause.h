#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/preferences.h"

namespace brevalo {

// How long the user pauses the desktop alerts.
enum class NoticePause { anHour, untilMorning, untilResumed };

using TimePoint = std::chrono::system_clock::time_point;

// Preferences key: the end of the pause in seconds since the epoch, or true
// for a pause that lasts until the user ends it.
inline constexpr const char* kNoticesPausedUntilKey = "noticesPausedUntil";

// The morning a pause "until tomorrow morning" ends at, local time.
inline constexpr int kMorningHour = 8;

// When a pause chosen at `now` ends; none for one that lasts until the user
// ends it. "Until tomorrow morning" ends at the next 08:00 local time, but
// chosen in the small hours (before 06:00) it ends that same morning.
std::optional<TimePoint> pauseEnd(NoticePause pause, TimePoint now, std::chrono::seconds utcOffset);

// The pause a stored value holds: its end (none = until ended by the user),
// or nothing when it holds no pause.
struct StoredPause {
  std::optional<TimePoint> until;
};
std::optional<StoredPause> pauseFromStored(const std::optional<Json>& stored);
Json storedPause(const std::optional<TimePoint>& until);

// The menu entry that ends the pause: it says until when the alerts are
// paused ("bugün 14:30", "yarın 08:00", "20.12 08:00", or until the user
// turns them on); without a pause it is a disabled "Bildirimler açık".
std::string resumeNoticesTitle(const std::optional<StoredPause>& pause, TimePoint now,
                               std::chrono::seconds utcOffset);

}  // namespace brevalo
