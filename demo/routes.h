#pragma once

// The route tables: one line per page or operation, matched by method and
// path pattern. In a pattern "*" stands for one path segment (handed to the
// handler in Request::params) and a trailing "**" for any number of them.

#include <span>
#include <string>

#include "http.h"
#include "state.h"

namespace demo {

struct Context {
  State& state;
  std::string origin;  // "https://127.0.0.1:<port>"
};

using Handler = Response (*)(Context&, const Request&);

struct Route {
  const char* method;
  const char* pattern;
  Handler handler;
};

// Pages and API operations of the service.
std::span<const Route> serviceRoutes();
// The test controls under "/_demo/".
std::span<const Route> controlRoutes();

// Runs the route for the request, or answers 404 (no such path) or 405
// (the path exists for another method).
Response dispatch(std::span<const Route> routes, Context& context, Request request);

}  // namespace demo
