/*
 * Holds the rules for what a staff sign-in takes from the service's answer, and the encoding of
 * text placed in a query. After a password sign-in finishSignIn tries signInRedirect first;
 * without a usable redirect, the answer passes through filterUsersByRole before the page gets it.
 */
#include "account/sign_in_rules.h"

#include <algorithm>
#include <array>

#include "webbridge/url_rules.h"

namespace brevalo {

namespace {

bool roleAllowed(const std::string& role, const std::string& service) {
  static const std::array<std::string_view, 2> delivery = {"delivery_manager", "courier"};
  static const std::array<std::string_view, 3> restaurant = {"manager", "kitchen", "waiter"};
  // Any service other than "paket" falls through to the restaurant roles.
  if (service == "paket") return std::ranges::find(delivery, role) != delivery.end();
  return std::ranges::find(restaurant, role) != restaurant.end();
}

}  // namespace

void filterUsersByRole(Json& answer, const std::string& service) {
  auto users = answer.find("users");
  if (users == answer.end() || !users->is_array()) return;
  if (!std::ranges::all_of(*users, [](const Json& u) { return u.is_object(); })) return;
  Json kept = Json::array();
  for (const auto& user : *users) {
    auto role = user.find("role");
    // A missing or non-text role becomes "", which is in neither list, so that user is dropped.
    const std::string text =
        (role != user.end() && role->is_string()) ? role->get<std::string>() : "";
    if (roleAllowed(text, service)) kept.push_back(user);
  }
  *users = std::move(kept);
}

std::optional<std::string> signInRedirect(const Json& answer, const Settings& settings) {
  auto redirect = answer.find("redirect");
  if (redirect == answer.end() || !redirect->is_string()) return std::nullopt;
  const auto path = redirect->get<std::string>();
  // Without the leading slash, the text would run on from the host name when joined to the origin.
  if (!path.starts_with("/") || path.starts_with("//")) return std::nullopt;
  auto url = settings.serviceOrigin + path;
  if (!isServiceURL(url, settings)) return std::nullopt;
  return url;
}

std::string percentEncodeQueryValue(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep isalnum and the hex index in range; "&" (0x26) becomes "%26".
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace brevalo
