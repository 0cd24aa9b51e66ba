/*
 * Lets a test steer the demo service and see what it was asked. The operations read or change the
 * shared state: the request log, accounts, tokens, sessions and forced answers. A forced answer is
 * stored by setOverride, matched and counted down by takeOverride, and made into a response by
 * overrideResponse.
 */
#include "control.h"

#include <algorithm>
#include <cstdlib>

#include "accounts.h"

namespace demo::control {
namespace {

using nlohmann::json;

Response ok(json extra = json::object()) {
  extra["ok"] = true;
  return jsonResponse(200, extra);
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (pattern.ends_with('*')) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

// The account key a test names: a staff id, a customer e-mail, a staff
// user name (optionally with "customer_id"), or a key as the tokens show it.
std::optional<std::string> accountKey(const json& body) {
  const auto it = body.find("user");
  if (it == body.end()) return std::nullopt;
  std::string name;
  if (it->is_number_integer()) {
    name = std::to_string(it->get<long long>());
  } else if (it->is_string()) {
    name = it->get<std::string>();
  } else {
    return std::nullopt;
  }
  // Both 3 and "3" become "staff:3". The empty check matters because all_of is true for empty
  // text, which would otherwise become "staff:".
  if (!name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
    name = "staff:" + name;
  } else if (name.find('@') != std::string::npos && !name.starts_with("customer:")) {
    name = "customer:" + name;
  }
  // A full key passes here unchanged. What is left is tried as a user name, and without
  // "customer_id" the first business that has it wins.
  if (findAccount(name)) return name;
  const auto business = textMember(body, "customer_id");
  for (const auto& b : businesses()) {
    if (business && b.id != *business) continue;
    for (const auto& user : b.staff) {
      if (user.username == name) return staffAccount(b, user).key;
    }
  }
  return std::nullopt;
}

}  // namespace

// "after=<seq>" leaves out the requests logged up to that one.
Response requests(Context& context, const Request& request) {
  const auto after = request.queryValue("after");
  if (!after) return jsonResponse(200, {{"requests", context.state.requestLog()}});
  const auto seen = std::strtoull(after->c_str(), nullptr, 10);
  json newer = json::array();
  const auto& log = context.state.requestLog();
  const auto size = static_cast<unsigned long long>(log.size());
  // With five entries, after=2 returns those at index 2 to 4. The limit makes a number past the
  // end give an empty list, and text that is no number reads as 0 and gives the whole log.
  for (auto i = std::min(seen, size); i < size; ++i) newer.push_back(log[i]);
  return jsonResponse(200, {{"requests", newer}});
}

Response clearRequests(Context& context, const Request&) {
  context.state.clearLog();
  return ok();
}

Response setOverride(Context& context, const Request& request) {
  const auto body = request.jsonBody();
  const auto path = body ? textMember(*body, "path") : std::nullopt;
  if (!path || !path->starts_with("/")) return detailResponse(400, "\"path\" gerekli.");
  Override forced;
  forced.path = *path;
  forced.method = textMember(*body, "method");
  forced.status = body->value("status", 200);
  if (const auto it = body->find("body"); it != body->end()) {
    forced.body = it->is_string() ? it->get<std::string>() : dumpJson(*it);
  }
  // Parsed without exceptions, only to choose a default type: a body of "{}" is sent as JSON,
  // "hata" as plain text. An empty body gets no type unless one was given.
  const bool isJson = !json::parse(forced.body, nullptr, false).is_discarded();
  forced.contentType = textMember(*body, "content_type")
                           .value_or(forced.body.empty() ? ""
                                     : isJson            ? "application/json; charset=utf-8"
                                                         : "text/plain; charset=utf-8");
  forced.location = textMember(*body, "location").value_or("");
  if (const auto it = body->find("headers"); it != body->end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (value.is_string()) forced.headers.emplace_back(name, value.get<std::string>());
    }
  }
  forced.hang = body->value("hang", false);
  // A negative count never runs out. Zero is refused because takeOverride counts down only from
  // above zero, so it would act as unlimited.
  forced.remaining = body->value("times", -1);
  if (forced.remaining == 0) return detailResponse(400, "\"times\" 0 olamaz.");
  auto& all = context.state.overrides();
  // The same path and method replace the older entry, while another method for that path stands
  // beside it. The new one goes last, so an older overlapping pattern still matches first.
  std::erase_if(
      all, [&](const Override& o) { return o.path == forced.path && o.method == forced.method; });
  all.push_back(std::move(forced));
  return ok();
}

Response clearOverrides(Context& context, const Request& request) {
  const auto body = request.jsonBody().value_or(json::object());
  const auto path = textMember(body, "path");
  auto& all = context.state.overrides();
  if (path) {
    std::erase_if(all, [&](const Override& o) { return o.path == *path; });
  } else {
    all.clear();
  }
  // Noted even when no override was removed.
  context.state.releases().push_back(path.value_or(""));
  return ok();
}

Response setAccount(Context& context, const Request& request) {
  const auto body = request.jsonBody().value_or(json::object());
  const auto key = accountKey(body);
  if (!key) return detailResponse(404, "Hesap bulunamadı.");
  // Naming only the user switches the account back on.
  const bool enabled = body.value("enabled", true);
  context.state.setEnabled(*key, enabled);
  return ok({{"account", *key}, {"enabled", enabled}});
}

Response tokens(Context& context, const Request&) {
  return jsonResponse(200, {{"tokens", tokensJson(context.state)}});
}

Response clearSessions(Context& context, const Request&) {
  context.state.clearSessions();
  return ok();
}

Response reset(Context& context, const Request&) {
  context.state.reset();
  return ok();
}

std::optional<Override> takeOverride(State& state, const Request& request) {
  auto& all = state.overrides();
  const auto it = std::ranges::find_if(all, [&](const Override& o) {
    return pathMatches(o.path, request.path) && (!o.method || *o.method == request.method);
  });
  if (it == all.end()) return std::nullopt;
  // Copied before the countdown, as erasing destroys the stored entry. With "times" 2 the first
  // match leaves 1, and the second leaves 0 and removes it, yet both are served.
  Override forced = *it;
  if (it->remaining > 0 && --it->remaining == 0) all.erase(it);
  return forced;
}

// The hang flag has no place in a response, so the caller has to read it from the override itself.
Response overrideResponse(const Override& forced) {
  Response response{forced.status, forced.contentType, forced.body, forced.headers};
  if (!forced.location.empty()) response.headers.emplace_back("Location", forced.location);
  return response;
}

}  // namespace demo::control
