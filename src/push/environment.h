#pragma once

#include <string>
#include <string_view>

namespace brevalo {

// The push environment a provisioning profile names: "sandbox" when its
// entitlement "com.apple.developer.aps-environment" is exactly
// "development", "production" in every other case (no profile, no property
// list between the first "<?xml" and the first "</plist>", one nested
// deeper than any profile, wrong types).
std::string pushEnvironmentFromProfile(std::string_view bytes);

}  // namespace brevalo
