// Controls for the notification feeds and the push device bindings.

#include <optional>
#include <string_view>

#include "accounts.h"
#include "control.h"

namespace demo::control {
namespace {

using nlohmann::json;

// The feed a test names: "all", or a feed path with its query (a whole URL
// is fine too). Customer feeds belong to "customer", by default the first
// demo customer.
struct FeedTarget {
  // When this is set, the address and customer keep their defaults, so callers must branch on it
  // before using them.
  bool all = false;
  FeedAddress address;
  std::string customer;
  // When this is set, the other fields mean nothing and the caller returns this answer unchanged.
  std::optional<Response> refusal;
};

// Reads the target in steps: "all" ends early, a URL is cut down to its path, parseFeed checks it,
// and only a customer feed goes on to look up a customer.
FeedTarget feedTarget(const json& body) {
  FeedTarget target;
  const auto name = textMember(body, "feed");
  if (!name) {
    target.refusal = detailResponse(400, "\"feed\" gerekli.");
    return target;
  }
  if (*name == "all") {
    target.all = true;
    return target;
  }
  std::string_view text = *name;
  // With "://" at index 5, the search for the path starts at 8, past the slashes of the scheme. A
  // URL without a path leaves an empty text, which parseFeed rejects.
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
    const auto slash = text.find('/', scheme + 3);
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  }
  // Without a "?" the position is npos, and npos + 1 wraps to 0, which would pass the whole path
  // as the query; hence the separate empty case.
  const auto mark = text.find('?');
  const auto address =
      parseFeed(text.substr(0, mark),
                mark == std::string_view::npos ? std::string_view{} : text.substr(mark + 1));
  if (!address) {
    target.refusal = detailResponse(400, "Bilinmeyen bildirim akışı: " + *name);
    return target;
  }
  target.address = *address;
  if (address->kind == FeedKind::kCustomer) {
    // The argument of value_or is evaluated even when the body names a customer, so the customer
    // list must not be empty.
    std::string email = textMember(body, "customer").value_or(customers().front().email);
    // The prefix "customer:" is 9 characters long, and the e-mail is accepted with or without it.
    if (email.starts_with("customer:")) email.erase(0, 9);
    if (!findCustomer(email)) {
      target.refusal = detailResponse(404, "Müşteri bulunamadı.");
      return target;
    }
    target.customer = std::move(email);
  }
  return target;
}

// Echoes the feed as path() writes it, so a test that sent a whole URL gets the path and query
// back.
Response done(const FeedTarget& target) {
  return jsonResponse(200, {{"ok", true}, {"feed", target.all ? "all" : target.address.path()}});
}

}  // namespace

// A missing or unreadable body becomes an empty object and is then refused for its missing "feed".
Response setFeed(Context& context, const Request& request) {
  const auto body = request.jsonBody().value_or(json::object());
  const auto target = feedTarget(body);
  if (target.refusal) return *target.refusal;
  const auto items = body.find("items");
  if (items == body.end() || !items->is_array()) {
    return detailResponse(400, "\"items\" listesi gerekli.");
  }
  auto& store = context.state.feeds();
  if (target.all) {
    store.setAll(*items);
  } else {
    store.set(target.address, target.customer, *items);
  }
  return done(target);
}

Response addToFeed(Context& context, const Request& request) {
  const auto body = request.jsonBody().value_or(json::object());
  const auto target = feedTarget(body);
  if (target.refusal) return *target.refusal;
  const auto count = body.find("count");
  int n = 1;
  if (count != body.end()) {
    // The type is tested first because get throws on text, and the range is tested as long long so
    // that 5000000000 is refused before the narrowing to int.
    if (!count->is_number_integer() || count->get<long long>() < 1 ||
        count->get<long long>() > 1000) {
      return detailResponse(400, "\"count\" 1 ile 1000 arasında olmalı.");
    }
    n = count->get<int>();
  }
  auto& store = context.state.feeds();
  if (target.all) {
    // Reaches only feeds that already exist, while the single-feed branch makes its feed when
    // needed.
    store.addAll(n);
  } else {
    store.add(target.address, target.customer, n);
  }
  return done(target);
}

Response feeds(Context& context, const Request&) {
  return jsonResponse(200, {{"feeds", context.state.feeds().list()}});
}

Response devices(Context& context, const Request&) {
  return jsonResponse(200, {{"devices", bindingsJson(context.state)}});
}

}  // namespace demo::control
