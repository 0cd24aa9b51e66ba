#pragma once

#include <string>

namespace brevalo {

class Preferences;

// One line per pipeline event ("name: key=value, …", keys sorted), joined
// by line feeds, from the latest diagnostic records in the preferences.
std::string notificationStatusReport(const Preferences& preferences);

}  // namespace brevalo
