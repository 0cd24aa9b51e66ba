#pragma once

#include <optional>
#include <string>

namespace brevalo {

// Whether the load of a page at `url` in the main web view shows the
// progress bar: pages from the network do; the program's local pages (and a
// view with no URL yet) load too fast for a bar to mean anything.
bool showsLoadProgress(const std::optional<std::string>& url);

}  // namespace brevalo
