// Keeping the push binding of this machine current on the service: for the
// service and page in use, and for every other saved service.

#include "account/requests.h"
#include "shell/app_delegate.h"

namespace brevalo {

namespace {

// The removal secret of a register answer, or nothing when it failed.
std::optional<std::string> removalSecret(const std::optional<HttpResponse>& response) {
  // The success check must come first, because the body of an empty response cannot be read. A
  // successful answer without a removal_secret counts as failed too.
  if (!isSuccess(response)) return std::nullopt;
  auto answer = jsonObject(response->body);
  return answer ? textMember(*answer, "removal_secret") : std::nullopt;
}

// Both levels are searched with find, so asking about an unknown service adds no record to the
// saved sessions.
std::optional<std::string> field(const SavedSessions& saved, const std::string& key,
                                 const std::string& name) {
  auto record = saved.find(key);
  if (record == saved.end()) return std::nullopt;
  auto it = record->second.find(name);
  if (it == record->second.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void AppDelegate::bindPushDevice() {
  if (!web) return;
  // Called before the checks below, so other services are registered even while the current one
  // has no page, awaits an answer or is already bound.
  bindOtherServices();
  if (pushRegistering || endpoint.empty() || endpointService != service) return;
  auto token = platform_.preferences.getString(kPushTokenKey);
  if (!token || !workspace) return;
  // Token and page together identify a binding: token ab12 on endpoint E gives ab12|E, so a new
  // token or another endpoint no longer equals pushBinding and is registered again.
  const auto key = *token + "|" + endpoint;
  if (key == pushBinding) return;

  pushRegistering = true;
  const auto sentService = service;
  const Json body = {{"token", *token},
                     {"platform", "macos"},
                     {"service", service},
                     {"workspace", *workspace},
                     {"environment", pushEnvironment()},
                     {"installation_id", installationIdentifier()},
                     {"session_token", field(saved, service, "token").value_or("")}};
  sendCookieRequest(settings_.serviceOrigin + "/api/ios/push/devices", "POST", compactJson(body),
                    [this, sentService, body, key](std::optional<HttpResponse> response) {
                      finishBindPushDevice(sentService, body, key, response);
                    });
}

void AppDelegate::finishBindPushDevice(const std::string& sentService, const Json& sentBody,
                                       const std::string& key,
                                       const std::optional<HttpResponse>& response) {
  // Cleared on failure too, or bindPushDevice would stop at its check from then on. A failure
  // leaves pushBinding as it was, so the next call sends again.
  pushRegistering = false;
  recordDiagnostic("push_binding_response",
                   {{"status", response ? response->status : 0}, {"service", sentService}});
  auto secret = removalSecret(response);
  if (!secret) return;

  auto current = field(saved, sentService, "token");
  if (current && *current == sentBody["session_token"].get<std::string>()) {
    recordDiagnostic("push_bound", {{"service", sentService}});
    // When the service has changed meanwhile, the secret is still kept for sentService, but
    // pushBinding is left alone because the key describes a page of the earlier service.
    if (service == sentService) pushBinding = key;
    if (auto record = saved.find(sentService); record != saved.end())
      record->second["removal"] = *secret;
    storeSavedSessions();
    return;
  }
  // The session this registration named is gone or was replaced meanwhile:
  // take the binding back at once.
  auto removal = sentBody;
  // The removal repeats exactly what was registered and adds the secret from this answer, which
  // has been stored in no saved record.
  removal["removal_secret"] = *secret;
  session = true;
  platform_.http.send(plainRequest(settings_.serviceOrigin + "/api/ios/push/devices/remove",
                                   compactJson(removal), settings_),
                      nullptr);
}

void AppDelegate::bindOtherServices() {
  auto token = platform_.preferences.getString(kPushTokenKey);
  if (!token) return;
  for (const auto& [key, record] : saved) {
    if (key == service || key.starts_with("_")) continue;
    auto sessionToken = record.find("token");
    auto page = record.find("workspace");
    if (sessionToken == record.end() || page == record.end()) continue;
    // The session token is part of the key: after a new sign-in T|k|s1 becomes T|k|s2, so the
    // service is registered again for its new session.
    const auto bindingKey = *token + "|" + key + "|" + sessionToken->second;
    if (otherBindings.contains(bindingKey)) continue;
    // Inserted before sending, so another call while the request is under way does not send it
    // twice.
    otherBindings.insert(bindingKey);
    const Json body = {{"token", *token},
                       {"platform", "macos"},
                       {"service", key},
                       {"workspace", page->second},
                       {"environment", pushEnvironment()},
                       {"installation_id", installationIdentifier()},
                       {"session_token", sessionToken->second}};
    session = true;
    // The loop variables refer into the saved sessions, which may change before the answer, so the
    // completion takes copies.
    platform_.http.send(plainRequest(settings_.serviceOrigin + "/api/ios/push/devices",
                                     compactJson(body), settings_),
                        guarded([this, other = key, sent = sessionToken->second,
                                 bindingKey](const std::optional<HttpResponse>& response) {
                          finishBindOtherService(other, sent, bindingKey, response);
                        }));
  }
}

void AppDelegate::finishBindOtherService(const std::string& key, const std::string& sentToken,
                                         const std::string& bindingKey,
                                         const std::optional<HttpResponse>& response) {
  auto secret = removalSecret(response);
  if (!secret) {
    otherBindings.erase(bindingKey);  // sent again at the next check
    return;
  }
  // The secret belongs to the session that was sent, so it must not be stored with one that
  // replaced it during the request.
  auto current = field(saved, key, "token");
  if (!current || *current != sentToken) {
    sendPendingRevocations();
    return;
  }
  saved[key]["removal"] = *secret;
  storeSavedSessions();
}

// Reads the service, workspace and saved removal secret at the moment of the call, so it must run
// before they are cleared. Forgetting pushBinding lets the same token and page be registered again
// later.
void AppDelegate::unbindPushDevice() {
  auto token = platform_.preferences.getString(kPushTokenKey);
  if (!token) return;
  pushBinding.clear();
  const Json body = {{"token", *token},
                     {"installation_id", installationIdentifier()},
                     {"service", service},
                     {"environment", pushEnvironment()},
                     {"workspace", workspace.value_or("")},
                     {"removal_secret", field(saved, service, "removal").value_or("")}};
  sendCookieRequest(settings_.serviceOrigin + "/api/ios/push/devices/remove", "POST",
                    compactJson(body), nullptr);
}

}  // namespace brevalo
