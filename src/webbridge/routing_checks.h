#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/settings.h"

namespace brevalo {

enum class RoutingRule { kIsServiceUrl, kFeedEndpoint };

// One known answer of a routing rule, for a fixed origin.
struct RoutingCase {
  std::string name;
  RoutingRule rule;
  std::string origin;      // the service origin the case runs against
  std::string url;         // the URL handed to the rule
  std::string serviceKey;  // current service key (feed cases)
  std::string expected;    // feed URL or empty text; "true"/"false" for service cases
};

// The rules under check; the real ones unless a caller injects others.
struct RoutingRules {
  std::function<bool(std::string_view, const Settings&)> isServiceURL;
  std::function<std::string(std::string_view, const std::string&, const Settings&)> feedEndpoint;

  RoutingRules();  // the real rules
};

const std::vector<RoutingCase>& routingCases();

// Nothing when the case holds, otherwise one line naming the case, its input,
// the expected and the actual answer.
std::optional<std::string> checkRoutingCase(const RoutingCase& routingCase,
                                            const RoutingRules& rules);

// Runs every case; writes one line per failing case to `err`. True when all hold.
bool runRoutingChecks(std::ostream& err, const RoutingRules& rules = RoutingRules());

}  // namespace brevalo
