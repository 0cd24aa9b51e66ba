// The notification feeds of the signed-in pages and the customer's
// mark-read operation. All of them go by the page's cookies.

#include <set>

#include "api.h"
#include "auth.h"

namespace demo::api {
namespace {

using nlohmann::json;

Response notSignedIn() { return detailResponse(401, "Oturum açılmamış."); }
Response notYours() { return detailResponse(403, "Bu bildirimleri görme yetkiniz yok."); }

Response feedAnswer(Context& context, const FeedAddress& address, const std::string& customer) {
  return jsonResponse(200, {{"notifications", context.state.feeds().items(address, customer)}});
}

// A staff feed: the web session's staff member reads it when `mine` says
// the feed is theirs.
template <typename Mine>
Response staffFeed(Context& context, const Request& request, const FeedAddress& address,
                   Mine mine) {
  const auto identity = webIdentity(context.state, request);
  if (!identity) return notSignedIn();
  if (!context.state.enabled(identity->account.key)) return disabledAccount();
  if (!identity->account.staff || !mine(*identity)) return notYours();
  return feedAnswer(context, address, "");
}

// The customer of the cookies, or the refusal: 401 for nobody signed in,
// 403 for a staff session or a disabled customer.
struct CustomerCaller {
  std::optional<Account> account;
  Response refusal;
};

CustomerCaller customerCaller(Context& context, const Request& request) {
  CustomerCaller caller{cookieCustomer(context.state, request), {}};
  if (!caller.account) {
    caller.refusal = webIdentity(context.state, request) ? notYours() : notSignedIn();
  } else if (!context.state.enabled(caller.account->key)) {
    caller.refusal = disabledAccount();
    caller.account.reset();
  }
  return caller;
}

}  // namespace

Response managerFeed(Context& context, const Request& request) {
  const FeedAddress address{FeedKind::kManager, request.params.at(0)};
  return staffFeed(context, request, address, [&](const WebIdentity& who) {
    return who.account.staff->role == "delivery_manager" &&
           who.account.business->id == address.subject;
  });
}

Response courierFeed(Context& context, const Request& request) {
  const FeedAddress address{FeedKind::kCourier, request.params.at(0)};
  return staffFeed(context, request, address, [&](const WebIdentity& who) {
    return who.account.staff->role == "courier" &&
           std::to_string(who.account.staff->id) == address.subject;
  });
}

Response mobileFeed(Context& context, const Request& request) {
  const auto sid = request.queryValue("sid");
  if (!sid || sid->empty()) return detailResponse(400, "sid gerekli.");
  const FeedAddress address{FeedKind::kMobile, *sid};
  return staffFeed(context, request, address, [&](const WebIdentity& who) {
    return roleUsesSid(who.account.staff->role) && who.session->sid == *sid;
  });
}

Response customerFeed(Context& context, const Request& request) {
  const auto service = request.queryValue("service");
  if (!service || service->empty()) return detailResponse(400, "service gerekli.");
  const auto caller = customerCaller(context, request);
  if (!caller.account) return caller.refusal;
  return feedAnswer(context, {FeedKind::kCustomer, *service}, caller.account->customer->email);
}

Response markRead(Context& context, const Request& request) {
  const auto caller = customerCaller(context, request);
  if (!caller.account) return caller.refusal;
  if (!fromServiceOrigin(context, request)) return wrongOrigin();
  const auto body = request.jsonBody().value_or(json::object());
  const auto list = body.find("ids");
  if (list == body.end() || !list->is_array()) {
    return detailResponse(400, "\"ids\" listesi gerekli.");
  }
  std::set<std::string> ids;
  for (const auto& id : *list) {
    if (!id.is_string()) return detailResponse(400, "\"ids\" yalnızca metin içermeli.");
    ids.insert(id.get<std::string>());
  }
  // The ids do not name the service, so they are read in every feed of the customer.
  context.state.feeds().markRead(caller.account->customer->email, ids);
  return jsonResponse(200, {{"ok", true}});
}

}  // namespace demo::api
