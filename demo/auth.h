#pragma once

// Who is asking: the web session cookie, the customer session cookie that the
// desktop app sets from its saved token, and the staff password check shared
// by the sign-in API and the staff sign-in page.

#include <optional>
#include <string>

#include "accounts.h"
#include "http.h"
#include "state.h"

namespace demo {

inline constexpr const char* kSessionCookie = "brevalo_session";
inline constexpr const char* kCustomerCookie = "kestrin_customer";

struct WebIdentity {
  const WebSession* session = nullptr;
  Account account;
};

// The account of a valid web session cookie, if any.
std::optional<WebIdentity> webIdentity(const State& state, const Request& request);

// The customer named by a valid "kestrin_customer" cookie (an active token of
// an enabled customer account), if any.
std::optional<Account> tokenCustomer(State& state, const Request& request);

// The customer an API call made with the page's cookies is for: the customer
// of a valid web session, else of an active "kestrin_customer" token.
// Disabled accounts are included, so that the caller can answer them 403.
std::optional<Account> cookieCustomer(State& state, const Request& request);

struct StaffCheck {
  int status = 200;  // 200, 401 (wrong user or password), 403 (disabled) or 404 (no business)
  std::string detail;
  std::optional<Account> account;
};

// Picks the user by username or by user id when one is given, otherwise the
// first user of the business whose password matches.
StaffCheck checkStaff(const State& state, const std::string& businessId,
                      const std::optional<std::string>& username,
                      const std::optional<std::string>& userId, const std::string& password);

// A new staff sign-in: the session id for pages that carry one, and the
// workspace path it leads to.
struct StaffStart {
  std::string service;
  std::string sid;
  std::string workspace;
};
StaffStart startStaff(const Account& account);

// The Set-Cookie value of a new web session.
std::string webSessionCookie(const WebSession& session);

}  // namespace demo
