#pragma once

#include <optional>
#include <string>

#include "platform/preferences.h"

namespace brevalo {

// Page zoom, in percent of the page's own size. The steps are a browser's:
// 50 % to 300 %, finer near 100 %.
inline constexpr int kDefaultZoom = 100;

enum class ZoomChange { in, out, reset };

// The level after `change` from `current`. A level between two steps (an
// edited preferences file) moves to the next step in that direction; the
// ends of the range stay where they are.
int changedZoom(int current, ZoomChange change);

// A stored level as a level: a number within the range, rounded to a whole
// percent; anything else is the default.
int zoomFromStored(const std::optional<Json>& stored);

// Preferences keys: the level of each service's pages by service key, and
// the level of the local pages.
inline constexpr const char* kServiceZoomKey = "serviceZoom";
inline constexpr const char* kHomeZoomKey = "homeZoom";

}  // namespace brevalo
