#pragma once

#include <algorithm>
#include <string_view>

namespace brevalo {

// True when the text holds a C0 control byte (0x00 to 0x1F) or DEL (0x7F).
// A URL holding one is refused wherever it would be handed on: a C string
// ends at a NUL, so the receiver would read a shorter URL than the one that
// was checked, and the other controls are never part of a URL a page meant.
inline bool holdsControlByte(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace brevalo
