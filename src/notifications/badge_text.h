#pragma once

#include <optional>
#include <string>

namespace brevalo {

// What the launcher badge and the status item show for a pending count.
struct BadgeTexts {
  long long count = 0;             // the count, never negative
  std::optional<long long> badge;  // launcher badge; none removes it
  std::string title;               // status item text beside the icon
  std::string tooltip;
  std::string accessibleLabel;
};

BadgeTexts badgeTexts(long long count);

}  // namespace brevalo
