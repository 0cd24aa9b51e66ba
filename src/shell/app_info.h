/*
 * Fixed texts for the program's name and its version line.
 */
#pragma once

namespace brevalo {

inline constexpr const char* kAppName = "Brevalo";
inline constexpr const char* kVersionText = "Sürüm 1.1.0";

}  // namespace brevalo
