/*
 * Works out who a request is for and checks staff passwords. Cookies lead to a session or token in
 * the state, whose account key findAccount then resolves; a break anywhere in that chain gives no
 * identity. For a staff sign-in, checkStaff comes first and its account goes to startStaff.
 */
#include "auth.h"

namespace demo {
namespace {

// The web session outlives an app restart, as a "remember me" sign-in would.
constexpr const char* kSessionLifetime = "; Max-Age=2592000";

}  // namespace

// Does not look at whether the account is enabled; callers that care must ask the state, as the
// token exchange does.
std::optional<WebIdentity> webIdentity(const State& state, const Request& request) {
  const auto id = request.cookie(kSessionCookie);
  if (!id) return std::nullopt;
  const auto* session = state.session(*id);
  if (!session) return std::nullopt;
  auto account = findAccount(session->account);
  if (!account) return std::nullopt;
  return WebIdentity{session, std::move(*account)};
}

std::optional<Account> tokenCustomer(State& state, const Request& request) {
  const auto value = request.cookie(kCustomerCookie);
  if (!value) return std::nullopt;
  const auto* token = state.findToken(*value);
  if (!token || token->revoked || !state.enabled(token->account)) return std::nullopt;
  auto account = findAccount(token->account);
  if (!account || !account->customer) return std::nullopt;
  return account;
}

std::optional<Account> cookieCustomer(State& state, const Request& request) {
  // A staff web session does not settle the matter: the customer cookie is still tried after it.
  if (auto identity = webIdentity(state, request); identity && identity->account.customer) {
    return std::move(identity->account);
  }
  const auto value = request.cookie(kCustomerCookie);
  const auto* token = value ? state.findToken(*value) : nullptr;
  if (!token || token->revoked) return std::nullopt;
  auto account = findAccount(token->account);
  if (!account || !account->customer) return std::nullopt;
  return account;
}

StaffCheck checkStaff(const State& state, const std::string& businessId,
                      const std::optional<std::string>& username,
                      const std::optional<std::string>& userId, const std::string& password) {
  const auto* business = findBusiness(businessId);
  if (!business) return {404, "İşletme bulunamadı.", std::nullopt};
  const bool byName = username && !username->empty();
  const bool byId = userId && !userId->empty();
  const StaffUser* chosen = nullptr;
  for (const auto& user : business->staff) {
    // An empty name or id counts as not given. With neither, the password alone picks: in business
    // 42 all five share one, so user 1, yonetici, is chosen.
    const bool picked = byName || byId ? (byName && user.username == *username) ||
                                             (byId && std::to_string(user.id) == *userId)
                                       : user.password == password;
    if (picked) {
      chosen = &user;
      break;
    }
  }
  // An unknown user and a wrong password get the same answer. The disabled check comes after it,
  // so only a right password learns of a 403.
  if (!chosen || chosen->password != password) {
    return {401, "Kullanıcı adı veya şifre hatalı.", std::nullopt};
  }
  auto account = staffAccount(*business, *chosen);
  if (!state.enabled(account.key)) return {403, "Bu hesabın erişimi kapatıldı.", std::nullopt};
  return {200, "Giriş başarılı", std::move(account)};
}

// Needs a staff account. The sid must be made before the path, which embeds it; for delivery roles
// it stays empty.
StaffStart startStaff(const Account& account) {
  StaffStart start;
  start.service = serviceOfRole(account.staff->role);
  if (roleUsesSid(account.staff->role)) start.sid = randomText(9);
  start.workspace = account.workspacePath(start.sid, start.service);
  return start;
}

std::string webSessionCookie(const WebSession& session) {
  return sessionCookie(kSessionCookie, session.id) + kSessionLifetime;
}

}  // namespace demo
