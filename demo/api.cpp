/*
 * Answers sign-in, the staff list, and the life of an app token. login checks a password and hands
 * back a redirect with a code; exchange turns a web session into a token bound to a service and an
 * installation; resume trades that token for its workspace address, and logout revokes it. Tokens
 * and codes live in the shared state of the context, and refusals are JSON details with a status,
 * except for exchange without a session, which redirects.
 */
#include "api.h"

#include "auth.h"

namespace demo::api {
namespace {

using nlohmann::json;

// A member given as text or as a whole number, as text.
std::optional<std::string> idMember(const json& body, const char* key) {
  // The number 42 and the text "42" both give "42". A fraction such as 42.0, a boolean or null
  // counts as not given.
  const auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return std::nullopt;
}

// The token of "Authorization: Bearer <token>", when it names one we issued.
Token* bearerToken(Context& context, const Request& request) {
  // The prefix must match exactly, with its capital and one space. A revoked token is still
  // returned, so callers have to look at its revoked flag themselves.
  const auto header = request.header("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (!header || !header->starts_with(kPrefix)) return nullptr;
  return context.state.findToken(header->substr(kPrefix.size()));
}

}  // namespace

bool fromServiceOrigin(const Context& context, const Request& request) {
  // A request without an Origin header compares unequal and is refused too.
  return request.header("Origin") == context.origin;
}

Response wrongOrigin() { return detailResponse(403, "İstek kaynağı geçersiz."); }
Response invalidToken() { return detailResponse(401, "Oturum geçersiz veya sonlandırılmış."); }
Response disabledAccount() { return detailResponse(403, "Bu hesabın erişimi kapatıldı."); }

Response login(Context& context, const Request& request) {
  const auto body = request.jsonBody();
  if (!body) return detailResponse(400, "Geçersiz istek.");
  const auto business = idMember(*body, "customer_id");
  const auto password = textMember(*body, "password");
  if (!business || business->empty()) return detailResponse(400, "İşletme numarası gerekli.");
  if (!password) return detailResponse(400, "Şifre gerekli.");
  // An absent password was answered 400 above, while an empty one gets this far and is judged like
  // a wrong one. The user may stay unnamed, as checkStaff can pick one by password.
  const auto check = checkStaff(context.state, *business, textMember(*body, "username"),
                                idMember(*body, "user_id"), *password);
  if (!check.account) return detailResponse(check.status, check.detail);
  const auto start = startStaff(*check.account);
  const auto code =
      context.state.issueCode({check.account->key, start.service, start.sid, start.workspace});
  return jsonResponse(200, {{"redirect", "/oturum/" + code},
                            {"detail", "Giriş başarılı"},
                            {"user", staffJson(*check.account->staff)}});
}

Response users(Context&, const Request& request) {
  const auto id = request.queryValue("customer_id");
  if (!id || id->empty()) return detailResponse(400, "İşletme numarası gerekli.");
  const auto* business = findBusiness(*id);
  // An unknown business is a 404, but one without staff, such as 44, answers 200 with an empty
  // list.
  if (!business) return detailResponse(404, "İşletme bulunamadı.");
  json list = json::array();
  for (const auto& user : business->staff) list.push_back(staffJson(user));
  return jsonResponse(200, {{"users", list}, {"business", business->name}});
}

Response exchange(Context& context, const Request& request) {
  const auto identity = webIdentity(context.state, request);
  // An expired web sign-in answers like every page of the site: off to sign in.
  if (!identity) return redirectResponse("/giris");
  if (!fromServiceOrigin(context, request)) return wrongOrigin();
  if (!context.state.enabled(identity->account.key)) return disabledAccount();
  // An unreadable body becomes an empty object, so it ends in the same 400 as missing members.
  const auto body = request.jsonBody().value_or(json::object());
  const auto installation = textMember(body, "installation_id");
  const auto service = textMember(body, "service");
  const auto page = textMember(body, "workspace");
  if (!installation || !service || !page || installation->empty() || service->empty()) {
    return detailResponse(400, "installation_id, service ve workspace gerekli.");
  }
  // The path comes from the account and the session's sid, not from the "workspace" member, which
  // has to be present but may be empty.
  const auto path = identity->account.workspacePath(identity->session->sid, *service);
  const auto& token = context.state.issueToken(
      {"", *service, identity->account.key, path, *installation, "", false});
  return jsonResponse(200, {{"token", token.value}, {"workspace", context.origin + path}});
}

Response resume(Context& context, const Request& request) {
  if (!fromServiceOrigin(context, request)) return wrongOrigin();
  const auto* token = bearerToken(context, request);
  if (!token || token->revoked) return invalidToken();
  if (!context.state.enabled(token->account)) return disabledAccount();
  const auto body = request.jsonBody().value_or(json::object());
  // A missing member compares unequal to the stored text, so leaving out either one is refused
  // like a wrong value.
  if (textMember(body, "service") != token->service ||
      textMember(body, "installation_id") != token->installationId) {
    return detailResponse(401, "Oturum bu cihaz veya hizmet için geçerli değil.");
  }
  return jsonResponse(200, {{"workspace", context.origin + token->workspace}});
}

Response logout(Context& context, const Request& request) {
  if (!fromServiceOrigin(context, request)) return wrongOrigin();
  auto* token = bearerToken(context, request);
  if (!token) return invalidToken();
  // Recorded before revoking, so that the record tells a first logout from a repeated one. A
  // repeat still answers 200, and a disabled account can log out as well.
  context.state.recordLogout(*token, token->revoked);
  if (!token->revoked) context.state.revoke(*token);
  return detailResponse(200, "Oturum kapatıldı.");
}

}  // namespace demo::api
