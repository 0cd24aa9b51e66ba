#pragma once

// The JSON operations of the service under "/api/": sign-in and sessions
// (api.cpp), notification feeds (notifications.cpp) and push devices
// (push.cpp).

#include "routes.h"

namespace demo::api {

Response login(Context& context, const Request& request);
Response users(Context& context, const Request& request);
Response exchange(Context& context, const Request& request);
Response resume(Context& context, const Request& request);
Response logout(Context& context, const Request& request);

Response managerFeed(Context& context, const Request& request);
Response courierFeed(Context& context, const Request& request);
Response mobileFeed(Context& context, const Request& request);
Response customerFeed(Context& context, const Request& request);
Response markRead(Context& context, const Request& request);

Response registerDevice(Context& context, const Request& request);
Response removeDevice(Context& context, const Request& request);

// Shared by the operations: the "Origin" check and the common refusals.
bool fromServiceOrigin(const Context& context, const Request& request);
Response wrongOrigin();
Response invalidToken();
Response disabledAccount();

}  // namespace demo::api
