#pragma once

// The JSON operations of the service under "/api/".

#include "routes.h"

namespace demo::api {

Response login(Context& context, const Request& request);
Response users(Context& context, const Request& request);
Response exchange(Context& context, const Request& request);
Response resume(Context& context, const Request& request);
Response logout(Context& context, const Request& request);

}  // namespace demo::api
