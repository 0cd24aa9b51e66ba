#pragma once

// Faults of the service as a whole, for soak tests: every request failing
// with one status, one token refused, answers cut off halfway, page loads
// sent to the sign-in page, the service down for a while. Paths hanging are
// forced answers (Override) under the path "/*".

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "http.h"

namespace demo {

using Clock = std::chrono::steady_clock;

struct Faults {
  // Every service request answers this status, for the next `statusLeft`
  // requests (-1: no count) and until `statusUntil` (when set).
  std::optional<int> status;
  int statusLeft = -1;
  std::optional<Clock::time_point> statusUntil;
  // Requests carrying one of these tokens (bearer, customer cookie or
  // "session_token") are refused: 401 from the API, a sign-in page for pages.
  std::set<std::string> refusedTokens;
  // The next `resetsLeft` requests (-1: until cleared) get the start of an
  // answer, then the connection is reset.
  int resetsLeft = 0;
  // Page loads are sent to the sign-in page, as when the web session ended.
  bool signInRedirect = false;

  enum class Down { no, refuse, reset };
  // While down the service port refuses connections or resets each one as
  // soon as its request arrives; the control port still answers.
  Down down = Down::no;
  std::optional<Clock::time_point> downUntil;

  bool isDown(Clock::time_point now) const {
    return down != Down::no && (!downUntil || now < *downUntil);
  }
  nlohmann::json toJson(Clock::time_point now) const;
};

// What a request meets, given the faults in force; uses up counted ones.
enum class FaultAction { none, status, refuseToken, reset, signIn };
struct Fault {
  FaultAction action = FaultAction::none;
  int status = 0;  // for FaultAction::status
};
Fault takeFault(Faults& faults, const Request& request, Clock::time_point now);

// The answer a request gets for a fault other than a reset.
Response faultResponse(const Fault& fault, const Request& request);

// The status line and headers of a JSON answer and its first bytes, as a
// reset connection leaves them behind.
std::string truncatedAnswer();

}  // namespace demo
