#pragma once

#include <ostream>

#include "webbridge/routing_checks.h"

namespace brevalo {

// True when any argument, the program path included, is exactly "--self-test".
bool wantsSelfTest(int argc, char** argv);

// True when an argument after the program path is exactly "--background":
// started at login, the window stays hidden until the user opens it.
bool wantsBackground(int argc, char** argv);

// Checks the routing rules against their known answers. On success writes
// "Routing checks passed" and a line feed to `out` and returns 0; otherwise
// the failing cases are named on `err` and the result is 1. Creates nothing
// else: no application, window or state.
int runSelfTest(std::ostream& out, std::ostream& err, const RoutingRules& rules = RoutingRules());

}  // namespace brevalo
