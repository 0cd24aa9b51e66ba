#pragma once

#include <string_view>

#include "platform/preferences.h"

namespace brevalo {

// Deeper nesting than any answer, page message or file of ours ever has.
// Copying, printing and freeing a value recurse once per level, so a value
// nested many thousands deep would exhaust the stack.
inline constexpr int kJsonDepthLimit = 64;

// Parses JSON text from outside the program (the service, a page, a file).
// Malformed text, and text nested deeper than kJsonDepthLimit, give a
// discarded value (`is_discarded()`); nothing throws.
Json parseJson(std::string_view text);

}  // namespace brevalo
