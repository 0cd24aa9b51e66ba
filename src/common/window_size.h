#pragma once

#include <optional>

#include "platform/preferences.h"

namespace brevalo {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The main window as the user left it: its size while it was neither
// maximized nor full-screen, and whether it was maximized.
struct WindowPlacement {
  WindowSize size;
  bool maximized = false;
  bool operator==(const WindowPlacement&) const = default;
};

// The preferences key holding the main window's placement.
inline constexpr const char* kMainWindowKey = "mainWindow";

// The size the main window opens at: `wanted` (the size the user gave it
// last, or the design's size), made small enough that it and its frame
// (`frame`: the title bar and borders the desktop adds) fit `workArea`,
// but never smaller than `minimum`. An empty work area (not known) leaves
// `wanted` as it is.
WindowSize fitWindowSize(WindowSize wanted, WindowSize minimum, WindowSize workArea,
                         WindowSize frame);

// The placement stored under kMainWindowKey; nothing when the value is
// absent or not a placement (a hand-edited or damaged file).
std::optional<WindowPlacement> windowPlacementFrom(const std::optional<Json>& stored);
Json windowPlacementJson(const WindowPlacement& placement);

}  // namespace brevalo
