// The saved sessions, kept as one compact JSON document in one item of the
// desktop's secret store.
//
// The store answers later (a keyring may be locked, prompt for its password,
// start after us or not answer at all), so `saved` is the working copy and
// the item follows it through a queue of one write at a time. The item is
// never replaced without knowing what it holds: after a read that failed,
// the next write reads again first and merges what it finds.

#include <chrono>
#include <ctime>

#include "account/requests.h"
#include "account/saved_sessions.h"
#include "common/json_text.h"
#include "shell/app_delegate.h"

namespace brevalo {

namespace {

constexpr std::string_view kRevokedPrefix = "_revoked_";

// "services.broken-20261216T133000Z": the account of a kept-aside copy.
std::string asideAccount(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string("services.broken-") + text;
}

}  // namespace

std::optional<SavedSessions> parseVault(const std::string& blob) {
  auto document = parseJson(blob);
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

std::string vaultBlob(const SavedSessions& sessions) {
  Json document = Json::object();
  for (const auto& [key, record] : sessions) document[key] = record;
  return compactJson(document);
}

namespace {

std::optional<std::string> tokenOf(const SessionRecord& record) {
  auto token = record.find("token");
  if (token == record.end()) return std::nullopt;
  return token->second;
}

// Whether `sessions` already holds a revoked entry giving back `token`.
bool givesBack(const SavedSessions& sessions, const std::string& token) {
  for (const auto& [key, record] : sessions)
    if (key.starts_with(kRevokedPrefix) && tokenOf(record) == token) return true;
  return false;
}

}  // namespace

MergedSessions mergeSessions(const SavedSessions& base, const SavedSessions& ours,
                             const SavedSessions& theirs, const std::set<std::string>& loggedOut) {
  MergedSessions merged{theirs, {}};
  auto displace = [&](const std::string& key, SessionRecord record) {
    auto token = tokenOf(record);
    if (!token || givesBack(ours, *token)) return;
    record["service"] = key;
    merged.displaced.push_back(std::move(record));
  };
  for (const auto& [key, record] : ours) {
    auto known = base.find(key);
    if (known != base.end() && known->second == record) continue;  // not changed by us
    auto found = merged.sessions.find(key);
    if (found != merged.sessions.end() && !key.starts_with(kRevokedPrefix) &&
        found->second != record && tokenOf(found->second) &&
        tokenOf(record) != tokenOf(found->second)) {
      // Our new session of this service takes the place of one we never
      // knew: that one is given back to the service, not dropped.
      displace(key, found->second);
    }
    merged.sessions[key] = record;
  }
  for (const auto& [key, record] : base)
    if (!ours.contains(key)) merged.sessions.erase(key);  // removed by us, stays removed
  // A service we logged out of keeps only a session we made after the
  // logout; any other of the item's is given back.
  for (const auto& key : loggedOut) {
    if (key.starts_with(kRevokedPrefix) || ours.contains(key)) continue;
    auto found = merged.sessions.find(key);
    if (found == merged.sessions.end()) continue;
    displace(key, found->second);
    merged.sessions.erase(found);
  }
  return merged;
}

void AppDelegate::loadSavedSessions(std::function<void()> then) {
  vaultBusy_ = true;
  vaultReadAllowed_ = false;  // this read is the one the launch or the user's action asked for
  readVault([this, then = std::move(then)](bool wasRead) {
    vaultBusy_ = false;
    if (then) then();
    // Content kept aside, or what this run changed meanwhile, is written now.
    if (wasRead && !vaultInSync()) storeSavedSessions();
    settlePendingLogouts();
    runVaultStore();
    if (!vaultBusy_) settleQuit();
  });
}

void AppDelegate::rememberPendingLogout(const std::string& key) {
  auto keys = pendingLogouts();
  keys.insert(key);
  platform_.preferences.set(kPendingLogoutsKey, Json(keys));
}

std::set<std::string> AppDelegate::pendingLogouts() const {
  std::set<std::string> keys;
  auto stored = platform_.preferences.get(kPendingLogoutsKey);
  if (!stored || !stored->is_array()) return keys;
  for (const auto& key : *stored)
    if (key.is_string()) keys.insert(key.get<std::string>());
  return keys;
}

// Once the item holds what the merge made of them (their sessions given
// back), the logouts no longer need remembering across runs.
void AppDelegate::settlePendingLogouts() {
  if (vaultInSync()) platform_.preferences.remove(kPendingLogoutsKey);
}

void AppDelegate::allowVaultRead() {
  if (!vaultKnown_) vaultReadAllowed_ = true;
}

void AppDelegate::readVault(std::function<void(bool wasRead)> done) {
  platform_.secrets.read(
      guarded([this, done = std::move(done)](SecretStatus found, const std::string& blob) {
        if (found == SecretStatus::failed) return done(false);
        if (found == SecretStatus::notFound) {
          adoptVaultContent({}, true);  // no item: as good as an empty one until we write
          return done(true);
        }
        if (auto sessions = parseVault(blob)) {
          adoptVaultContent(*sessions, true);
          return done(true);
        }
        // Content we cannot read is never overwritten: a copy of it goes beside
        // our item first, and only then do we start from empty.
        const auto account = asideAccount(platform_.clock.now());
        platform_.secrets.keepAside(
            blob, account, guarded([this, account, done](bool kept) {
              if (!kept) {
                platform_.log.line(
                    "Brevalo: the saved sessions are unreadable and could not be kept aside");
                return done(false);
              }
              platform_.log.line("Brevalo: the saved sessions were unreadable; kept aside as " +
                                 account);
              adoptVaultContent({}, false);
              done(true);
            }));
      }));
}

void AppDelegate::adoptVaultContent(const SavedSessions& theirs, bool itemHoldsIt) {
  // Logouts of an earlier run that ended before the vault answered count as
  // this run's own.
  for (const auto& key : pendingLogouts()) loggedOut_.insert(key);
  auto merged = mergeSessions(vaultBase_, saved, theirs, loggedOut_);
  saved = std::move(merged.sessions);
  for (auto& record : merged.displaced)
    saved[std::string(kRevokedPrefix) + platform_.clock.newUuid()] = std::move(record);
  vaultKnown_ = true;
  vaultBase_ = theirs;
  vaultCurrent_ = itemHoldsIt;
}

bool AppDelegate::vaultInSync() const {
  return vaultKnown_ && vaultCurrent_ && saved == vaultBase_;
}

void AppDelegate::storeSavedSessions(std::function<void(bool)> done) {
  if (done) vaultWaiting_.push_back(std::move(done));
  vaultWanted_ = true;
  runVaultStore();
}

void AppDelegate::runVaultStore() {
  if (vaultBusy_ || !vaultWanted_) return;
  vaultWanted_ = false;
  vaultBusy_ = true;
  auto finish = [this, waiting = std::move(vaultWaiting_)](bool written) {
    vaultBusy_ = false;
    settlePendingLogouts();
    for (const auto& done : waiting) done(written);
    runVaultStore();
    if (!vaultBusy_) settleQuit();
  };
  vaultWaiting_.clear();
  if (vaultKnown_) return writeVault(std::move(finish));
  // The item's content is unknown and is never replaced blind: it is read
  // first. Each read may ask the user to unlock the keyring, so after one
  // that failed the next waits for the user to act again.
  if (!vaultReadAllowed_) {
    platform_.loop.post(guarded([finish = std::move(finish)] { finish(false); }));
    return;
  }
  vaultReadAllowed_ = false;
  readVault([this, finish = std::move(finish)](bool wasRead) {
    if (!wasRead) return finish(false);
    sendPendingRevocations();
    writeVault(finish);
  });
}

void AppDelegate::writeVault(std::function<void(bool)> finish) {
  if (vaultInSync()) {
    // Nothing changed since the item was last read or written.
    platform_.loop.post(guarded([finish = std::move(finish)] { finish(true); }));
    return;
  }
  platform_.secrets.write(vaultBlob(saved),
                          guarded([this, written = saved, finish = std::move(finish)](bool ok) {
                            if (ok) vaultBase_ = written;
                            vaultCurrent_ = ok;
                            finish(ok);
                          }));
}

std::string AppDelegate::installationIdentifier() {
  if (auto stored = platform_.preferences.getString(kInstallationIdKey)) return *stored;
  auto id = platform_.clock.newUuid();
  platform_.preferences.set(kInstallationIdKey, id);
  return id;
}

}  // namespace brevalo
