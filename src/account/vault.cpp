// The saved sessions, kept as one compact JSON document in one item of the
// desktop's secret store.

#include "account/requests.h"
#include "shell/app_delegate.h"

namespace brevalo {

namespace {

// Only an object whose every member is an object of text members is a vault.
std::optional<SavedSessions> parseVault(const std::string& blob) {
  auto document = Json::parse(blob, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  SavedSessions sessions;
  for (const auto& [key, record] : document.items()) {
    if (!record.is_object()) return std::nullopt;
    SessionRecord fields;
    for (const auto& [name, value] : record.items()) {
      if (!value.is_string()) return std::nullopt;
      fields[name] = value.get<std::string>();
    }
    sessions[key] = std::move(fields);
  }
  return sessions;
}

}  // namespace

void AppDelegate::loadSavedSessions() {
  std::string blob;
  if (platform_.secrets.read(blob) != SecretStatus::ok) return;
  if (auto sessions = parseVault(blob)) saved = std::move(*sessions);
}

bool AppDelegate::storeSavedSessions() {
  Json document = Json::object();
  for (const auto& [key, record] : saved) document[key] = record;
  const auto blob = compactJson(document);
  auto result = platform_.secrets.update(blob);
  if (result == SecretStatus::notFound) result = platform_.secrets.add(blob);
  return result == SecretStatus::ok;
}

std::string AppDelegate::installationIdentifier() {
  if (auto stored = platform_.preferences.getString(kInstallationIdKey)) return *stored;
  auto id = platform_.clock.newUuid();
  platform_.preferences.set(kInstallationIdKey, id);
  return id;
}

}  // namespace brevalo
