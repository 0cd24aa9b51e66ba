#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/preferences.h"
#include "shell/settings.h"

namespace brevalo {

// Keeps, in order, only the "users" entries whose "role" may sign in to the
// service; a "users" value that is not a list of objects is left alone.
void filterUsersByRole(Json& answer, const std::string& service);

// The service page a successful login redirects to: a "redirect" text that
// is a path ("/…" but not "//…") giving a service URL. Nothing otherwise.
std::optional<std::string> signInRedirect(const Json& answer, const Settings& settings);

// Percent-encodes a query value so that it cannot end the value early
// ("&", "=", "#", "+" and everything outside the unreserved set are encoded).
std::string percentEncodeQueryValue(std::string_view value);

}  // namespace brevalo
