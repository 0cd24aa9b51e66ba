#pragma once

// The controls a test uses under "/_demo/": the request log, forced answers,
// account switches, the issued tokens, the notification feeds, the push
// device bindings and a reset. They are not logged.

#include <optional>

#include "routes.h"

namespace demo::control {

Response requests(Context& context, const Request& request);
Response clearRequests(Context& context, const Request& request);
Response setOverride(Context& context, const Request& request);
Response clearOverrides(Context& context, const Request& request);
Response setAccount(Context& context, const Request& request);
Response tokens(Context& context, const Request& request);
Response clearSessions(Context& context, const Request& request);
Response reset(Context& context, const Request& request);

Response setFeed(Context& context, const Request& request);
Response addToFeed(Context& context, const Request& request);
Response feeds(Context& context, const Request& request);
Response devices(Context& context, const Request& request);

Response setFault(Context& context, const Request& request);
Response clearFaults(Context& context, const Request& request);
Response faults(Context& context, const Request& request);
Response logouts(Context& context, const Request& request);

// The forced answer for this request, if a test set one; uses up one of its
// counted applications.
std::optional<Override> takeOverride(State& state, const Request& request);
// The answer a forced override gives (for everything but "hang").
Response overrideResponse(const Override& forced);

}  // namespace demo::control
