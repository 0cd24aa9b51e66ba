#pragma once

// The desktop program's start, for main(). This header stays free of any
// toolkit header so main() can answer --self-test without touching one.

#include "shell/settings.h"

namespace brevalo::gtk {

// Runs the desktop application until it quits and returns the exit status.
// `program` is argv[0]; no other argument is looked at. With `background`
// the launch leaves the window hidden. Fails with status 1,
// before any window, when a resource file the program needs is missing.
int runDesktopApp(const char* program, Settings settings, bool background = false);

}  // namespace brevalo::gtk
