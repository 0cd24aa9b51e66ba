// Push device binding: registering a device token for an account and
// removing that binding again with the secret the registration handed out.

#include <array>
#include <map>

#include "api.h"
#include "auth.h"

namespace demo::api {
namespace {

using nlohmann::json;

constexpr std::array kRegisterKeys = {"token",       "platform",        "service",      "workspace",
                                      "environment", "installation_id", "session_token"};

// The account that the cookies of the page stand for: a web session of any
// account, else a customer token cookie.
std::optional<std::string> cookieAccount(Context& context, const Request& request) {
  if (const auto identity = webIdentity(context.state, request)) return identity->account.key;
  if (const auto customer = cookieCustomer(context.state, request)) return customer->key;
  return std::nullopt;
}

}  // namespace

Response registerDevice(Context& context, const Request& request) {
  if (!fromServiceOrigin(context, request)) return wrongOrigin();
  const auto body = request.jsonBody().value_or(json::object());
  std::map<std::string, std::string> member;
  for (const char* key : kRegisterKeys) {
    const auto value = textMember(body, key);
    if (!value) return detailResponse(400, std::string("\"") + key + "\" metni gerekli.");
    member[key] = *value;
  }
  if (member["token"].empty() || member["service"].empty() || member["installation_id"].empty()) {
    return detailResponse(400, "token, service ve installation_id boş olamaz.");
  }
  PushBinding binding{member["token"],
                      member["platform"],
                      member["service"],
                      member["workspace"],
                      member["environment"],
                      member["installation_id"],
                      member["session_token"],
                      "",
                      "",
                      "",
                      "",
                      false};
  if (!binding.sessionToken.empty()) {
    // A session token in the body proves the account on its own (the other
    // saved services are registered without cookies).
    const auto* token = context.state.findToken(binding.sessionToken);
    if (!token || token->revoked) return invalidToken();
    if (token->service != binding.service || token->installationId != binding.installationId) {
      return detailResponse(401, "Oturum bu cihaz veya hizmet için geçerli değil.");
    }
    binding.account = token->account;
    binding.auth = "session_token";
  } else {
    auto account = cookieAccount(context, request);
    if (!account) return detailResponse(401, "Oturum açılmamış.");
    binding.account = std::move(*account);
    binding.auth = "cookie";
  }
  if (!context.state.enabled(binding.account)) return disabledAccount();
  const auto& stored = context.state.addBinding(std::move(binding));
  return jsonResponse(200, {{"removal_secret", stored.secret}});
}

Response removeDevice(Context& context, const Request& request) {
  if (!fromServiceOrigin(context, request)) return wrongOrigin();
  const auto body = request.jsonBody();
  const auto secret = body ? textMember(*body, "removal_secret") : std::nullopt;
  if (!secret) return detailResponse(400, "\"removal_secret\" metni gerekli.");
  auto* binding = context.state.activeBinding(*secret);
  if (!binding) return detailResponse(404, "Bu anahtarla kayıtlı cihaz yok.");
  context.state.removeBinding(*binding);
  return jsonResponse(200, {{"ok", true}});
}

}  // namespace demo::api
