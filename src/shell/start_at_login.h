#pragma once

#include <optional>
#include <string>

namespace brevalo {

// The command-line switch of a start at login: the window stays hidden.
inline constexpr const char* kBackgroundSwitch = "--background";

// The desktop's autostart entry that starts the program at `executable` in
// the background; none for a path no entry can name (not absolute, or with
// a control character).
std::optional<std::string> autostartEntryContent(const std::string& executable);

}  // namespace brevalo
