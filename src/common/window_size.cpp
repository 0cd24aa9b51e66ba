/*
 * Works out the main window's opening size and converts its placement to and from JSON. Reading
 * checks every value, while writing takes the placement as given.
 */
#include "common/window_size.h"

#include <algorithm>

namespace brevalo {

namespace {
// Larger than any screen; a larger stored size is not one the user gave.
constexpr int kLargestSide = 1 << 15;
}  // namespace

WindowSize fitWindowSize(WindowSize wanted, WindowSize minimum, WindowSize workArea,
                         WindowSize frame) {
  auto fit = [](int want, int least, int area, int border) {
    if (area <= 0) return std::max(want, least);
    // The minimum is applied last and so wins. With want 1200, least 800 and border 40, an area of
    // 1000 gives 960, while an area of 700 gives 800 and not 660.
    return std::max(std::min(want, area - std::max(border, 0)), least);
  };
  return {fit(wanted.width, minimum.width, workArea.width, frame.width),
          fit(wanted.height, minimum.height, workArea.height, frame.height)};
}

std::optional<WindowPlacement> windowPlacementFrom(const std::optional<Json>& stored) {
  if (!stored || !stored->is_object()) return std::nullopt;
  auto side = [&](const char* key) -> std::optional<int> {
    auto found = stored->find(key);
    if (found == stored->end() || !found->is_number_integer()) return std::nullopt;
    // Read wide so that a value too big for int is refused instead of being cut down to a
    // plausible size.
    auto value = found->get<long long>();
    if (value <= 0 || value > kLargestSide) return std::nullopt;
    return static_cast<int>(value);
  };
  auto width = side("width");
  auto height = side("height");
  if (!width || !height) return std::nullopt;
  WindowPlacement placement{{*width, *height}, false};
  auto maximized = stored->find("maximized");
  // A missing or non-boolean flag leaves the window unmaximized, and the size still counts.
  if (maximized != stored->end() && maximized->is_boolean()) placement.maximized = *maximized;
  return placement;
}

Json windowPlacementJson(const WindowPlacement& placement) {
  return Json{{"width", placement.size.width},
              {"height", placement.size.height},
              {"maximized", placement.maximized}};
}

}  // namespace brevalo
