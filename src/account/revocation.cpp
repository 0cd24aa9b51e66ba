// Ending given-up sessions on the service. A revoked session stays in the
// vault under "_revoked_" + UUID until the service confirms the logout.

#include "account/requests.h"
#include "shell/app_delegate.h"

namespace brevalo {

namespace {
constexpr std::string_view kRevokedPrefix = "_revoked_";
}

void AppDelegate::revokeSession(const std::string& key) {
  // Extracting frees the service key at once and lets the record be moved into its new entry.
  auto node = saved.extract(key);
  if (node.empty()) return;
  auto record = std::move(node.mapped());
  if (!record.contains("token")) return;
  // The new map key no longer names the service, so the record must carry it for the logout
  // request.
  record["service"] = key;
  // A fresh UUID lets several given-up sessions of one service wait side by side.
  saved[std::string(kRevokedPrefix) + platform_.clock.newUuid()] = std::move(record);
  storeSavedSessions();
  sendPendingRevocations();
}

// Joins the same queue as revokeSession, but for a token handed in by the caller, so a live entry
// of that service in `saved` stays untouched.
void AppDelegate::giveBack(const std::string& key, const std::string& token,
                           const std::optional<std::string>& workspaceUrl) {
  SessionRecord record{{"token", token}, {"service", key}};
  if (workspaceUrl) record["workspace"] = *workspaceUrl;
  saved[std::string(kRevokedPrefix) + platform_.clock.newUuid()] = std::move(record);
  storeSavedSessions();
  sendPendingRevocations();
}

// Every call goes through all revoked entries, so logouts left unconfirmed by earlier calls go out
// again with the new one. Live sessions lack the prefix and are skipped.
void AppDelegate::sendPendingRevocations() {
  for (const auto& [key, record] : saved) {
    if (!key.starts_with(kRevokedPrefix)) continue;
    auto token = record.find("token");
    auto owner = record.find("service");
    if (token == record.end() || owner == record.end()) continue;
    Json body = {{"installation_id", installationIdentifier()}, {"service", owner->second}};
    session = true;
    // The callback keeps its own copy of the key, since the answer may come after the loop has
    // ended; erasing by key does nothing if the entry is already gone.
    platform_.http.send(bearerRequest(settings_.serviceOrigin + "/api/ios/session/logout",
                                      token->second, compactJson(body), settings_),
                        guarded([this, revoked = key](const std::optional<HttpResponse>& response) {
                          if (!response || response->status != 200) return;  // sent again next time
                          saved.erase(revoked);
                          storeSavedSessions();
                        }));
  }
}

}  // namespace brevalo
