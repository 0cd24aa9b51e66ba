/*
 * Scans the command line for two exact switches and turns the routing checks into an exit code and
 * a message.
 */
#include "shell/entry.h"

#include <string_view>

#include "shell/start_at_login.h"

namespace brevalo {

bool wantsSelfTest(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--self-test") return true;
  }
  return false;
}

bool wantsBackground(int argc, char** argv) {
  // Starts at 1, so the program path itself is not compared.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::string_view(argv[i]) == kBackgroundSwitch) return true;
  }
  return false;
}

int runSelfTest(std::ostream& out, std::ostream& err, const RoutingRules& rules) {
  if (!runRoutingChecks(err, rules)) return 1;
  out << "Routing checks passed\n";
  return 0;
}

}  // namespace brevalo
