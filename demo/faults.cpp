/*
 * Decides which fault a request meets and builds the answer for it. takeFault checks the faults in
 * a fixed order, uses up the counted ones and returns a small Fault value; faultResponse then
 * turns that value into an error, a refusal or a redirect, depending on whether the request loads
 * a page. Both work from the same page test, so they agree on what a page is. The state lives in
 * the Faults object passed in, and toJson reports it without changing it.
 */
#include "faults.h"

#include <array>
#include <string_view>

namespace demo {
namespace {

using nlohmann::json;

// The sign-in pages have to be left out, or the redirect to them would itself be redirected
// without end. The entries are prefixes, so "/rapor" also covers longer paths that begin with it.
bool isPageLoad(const Request& request) {
  if (request.method != "GET") return false;
  if (request.path.starts_with("/api/") || request.path.starts_with("/_demo/")) return false;
  // The sign-in pages themselves, one-time links, reports and frame insides.
  static constexpr std::array<std::string_view, 6> kLeftAlone = {
      "/musteri-giris", "/giris", "/oturum/", "/rapor", "/cerceve", "/odeme-test"};
  for (const auto prefix : kLeftAlone) {
    if (request.path.starts_with(prefix)) return false;
  }
  return true;
}

// The prefixes end in a slash, so "/yonetim/x" is a staff page and a bare "/yonetim" is not.
bool isStaffPage(const Request& request) {
  static constexpr std::array<std::string_view, 4> kStaff = {"/yonetim/", "/garson/", "/mutfak/",
                                                             "/paket/"};
  for (const auto prefix : kStaff) {
    if (request.path.starts_with(prefix)) return true;
  }
  return false;
}

// Looks in the bearer header, then the customer cookie, then the JSON body. With no refused tokens
// it returns at once, which spares every ordinary request the parsing of its body.
bool carriesRefusedToken(const Faults& faults, const Request& request) {
  if (faults.refusedTokens.empty()) return false;
  if (const auto authorization = request.header("Authorization");
      authorization && authorization->starts_with("Bearer ") &&
      faults.refusedTokens.contains(authorization->substr(7))) {
    return true;
  }
  if (const auto cookie = request.cookie("kestrin_customer");
      cookie && faults.refusedTokens.contains(*cookie)) {
    return true;
  }
  if (const auto body = request.jsonBody()) {
    if (const auto token = textMember(*body, "session_token");
        token && faults.refusedTokens.contains(*token)) {
      return true;
    }
  }
  return false;
}

}  // namespace

json Faults::toJson(Clock::time_point now) const {
  // Gives null when there is no deadline and a negative number once the deadline has passed.
  auto secondsLeft = [now](const std::optional<Clock::time_point>& until) -> json {
    if (!until) return nullptr;
    return std::chrono::duration<double>(*until - now).count();
  };
  json out = {{"status", status ? json(*status) : json(nullptr)},
              {"status_left", statusLeft},
              {"status_seconds_left", secondsLeft(statusUntil)},
              {"refused_tokens", refusedTokens.size()},
              {"resets_left", resetsLeft},
              {"sign_in_redirect", signInRedirect},
              {"down", !isDown(now)           ? "no"
                       : down == Down::refuse ? "refuse"
                                              : "reset"},
              {"down_seconds_left", secondsLeft(downUntil)}};
  return out;
}

// The order sets the priority: a refused token wins over a forced status, that over a reset, and
// that over the sign-in redirect. A request stopped early does not use up the counts of later
// faults.
Fault takeFault(Faults& faults, const Request& request, Clock::time_point now) {
  if (carriesRefusedToken(faults, request)) return {FaultAction::refuseToken};
  if (faults.status && faults.statusUntil && now >= *faults.statusUntil) faults.status.reset();
  if (faults.status) {
    // The status is copied before the count can clear it. With statusLeft at 2, the first request
    // leaves 1 and the second reaches 0 and clears the fault, yet still gets the status.
    const Fault fault{FaultAction::status, *faults.status};
    if (faults.statusLeft > 0 && --faults.statusLeft == 0) faults.status.reset();
    return fault;
  }
  if (faults.resetsLeft != 0) {
    if (faults.resetsLeft > 0) --faults.resetsLeft;
    return {FaultAction::reset};
  }
  if (faults.signInRedirect && isPageLoad(request)) return {FaultAction::signIn};
  return {};
}

// Only a refused token on a non-page request gives 401. On a page it falls through to the same
// redirect as signIn.
Response faultResponse(const Fault& fault, const Request& request) {
  const bool page = isPageLoad(request);
  if (fault.action == FaultAction::status) {
    return page ? htmlResponse(fault.status,
                               "<!doctype html><title>Hata</title><p>Hizmet hatası.</p>")
                : detailResponse(fault.status, "Hizmet şu an yanıt veremiyor.");
  }
  if (fault.action == FaultAction::refuseToken && !page) {
    return detailResponse(401, "Oturum geçersiz.");
  }
  // A page without a valid sign-in: the sign-in page of its kind.
  if (isStaffPage(request)) return redirectResponse("/giris");
  // Encoding keeps a service such as "a&b" inside its own parameter, as "a%26b".
  return redirectResponse("/musteri-giris?service=" +
                          percentEncode(request.queryValue("service").value_or("esya")));
}

// The headers promise 4096 bytes but only the opening of a JSON object follows, so a client can
// tell that the answer was cut off.
std::string truncatedAnswer() {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: application/json; charset=utf-8\r\n"
         "Content-Length: 4096\r\n"
         "\r\n"
         "{\"notifications\": [{\"id\": ";
}

}  // namespace demo
