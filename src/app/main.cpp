/*
 * Ends the process with the self-test's status, with 2 when the settings cannot be loaded, or with
 * the status of the desktop application.
 */
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "app/desktop_app.h"
#include "shell/entry.h"
#include "shell/settings.h"

int main(int argc, char** argv) {
  // Answered before anything of the desktop is touched.
  if (brevalo::wantsSelfTest(argc, argv)) return brevalo::runSelfTest(std::cout, std::cerr);

  std::string error;
  auto settings =
      brevalo::Settings::load([](const char* name) { return std::getenv(name); }, error);
  if (!settings) {
    std::cerr << "brevalo: " << error << "\n";
    return 2;
  }
  // argc may be 0, and argv[0] is then null, so a fixed name stands in.
  return brevalo::gtk::runDesktopApp(argc > 0 ? argv[0] : "brevalo", std::move(*settings),
                                     brevalo::wantsBackground(argc, argv));
}
