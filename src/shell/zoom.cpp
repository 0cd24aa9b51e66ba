// Page zoom: the steps, and the level each view shows.

#include "shell/zoom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include "shell/app_delegate.h"

namespace brevalo {
namespace {

// Must stay in ascending order: changedZoom bisects it, and its first and last entries are also
// the limits zoomFromStored accepts.
constexpr std::array<int, 13> kZoomSteps{50,  67,  75,  80,  90,  100, 110,
                                         125, 150, 175, 200, 250, 300};

}  // namespace

int changedZoom(int current, ZoomChange change) {
  switch (change) {
    case ZoomChange::reset:
      return kDefaultZoom;
    case ZoomChange::in: {
      // upper_bound finds the first step strictly above current, so 100 and an in-between 105 both
      // give 110, while 300 finds nothing and stays 300.
      auto next = std::upper_bound(kZoomSteps.begin(), kZoomSteps.end(), current);
      return next == kZoomSteps.end() ? kZoomSteps.back() : *next;
    }
    case ZoomChange::out: {
      // lower_bound finds the first step not below current, so the one before it is strictly
      // lower: 100 gives 90, 105 gives 100. At 50 or less there is none before it and 50 is the
      // answer.
      auto next = std::lower_bound(kZoomSteps.begin(), kZoomSteps.end(), current);
      return next == kZoomSteps.begin() ? kZoomSteps.front() : *std::prev(next);
    }
  }
  return kDefaultZoom;
}

int zoomFromStored(const std::optional<Json>& stored) {
  if (!stored || !stored->is_number()) return kDefaultZoom;
  double value = stored->get<double>();
  // Checked before rounding, so 49.6 is refused and not rounded up to 50, and lround gets a finite
  // number that fits an int.
  if (!std::isfinite(value) || value < kZoomSteps.front() || value > kZoomSteps.back())
    return kDefaultZoom;
  return static_cast<int>(std::lround(value));
}

// The page shown decides which level changes: the local pages have their
// own, a service page that of the current service. Nothing zooms while the
// status panel covers both.
void AppDelegate::zoom(ZoomChange change) {
  if (!window) return;
  if (home->isVisible()) {
    int level = changedZoom(homeZoom(), change);
    if (level == kDefaultZoom)
      platform_.preferences.remove(kHomeZoomKey);
    else
      platform_.preferences.set(kHomeZoomKey, level);
    home->setZoom(level);
  } else if (web->isVisible()) {
    int level = changedZoom(serviceZoom(service), change);
    Json levels = platform_.preferences.get(kServiceZoomKey).value_or(Json::object());
    if (!levels.is_object()) levels = Json::object();
    // The default is stored as no entry at all, which serviceZoom reads back as the default; the
    // levels of other services stay as they were.
    if (level == kDefaultZoom)
      levels.erase(service);
    else
      levels[service] = level;
    if (levels.empty())
      platform_.preferences.remove(kServiceZoomKey);
    else
      platform_.preferences.set(kServiceZoomKey, levels);
    web->setZoom(level);
  }
}

int AppDelegate::homeZoom() const {
  return zoomFromStored(platform_.preferences.get(kHomeZoomKey));
}

int AppDelegate::serviceZoom(const std::string& key) const {
  auto levels = platform_.preferences.get(kServiceZoomKey);
  if (!levels || !levels->is_object() || !levels->contains(key)) return kDefaultZoom;
  return zoomFromStored(levels->at(key));
}

}  // namespace brevalo
