#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace brevalo {

// Saved sessions: service key (or "_revoked_" + UUID) to a record of text fields.
using SessionRecord = std::map<std::string, std::string>;
using SavedSessions = std::map<std::string, SessionRecord>;

// The saved sessions in a vault blob: only an object whose every member is an
// object of text members is one; anything else is nothing.
std::optional<SavedSessions> parseVault(const std::string& blob);

// The vault blob of saved sessions: one compact JSON object, as parseVault
// reads it.
std::string vaultBlob(const SavedSessions& sessions);

struct MergedSessions {
  SavedSessions sessions;
  // Records of `theirs` whose service got a new session from us, or that
  // belong to a service we logged out of; each still holds a token that must
  // be given back to the service ("service" is set).
  std::vector<SessionRecord> displaced;
};

// Three-way merge of the vault: `base` is what this run last knew the item
// to hold, `ours` the working copy, `theirs` what the item holds now. What we
// added or changed wins, what we removed stays removed, everything else of
// `theirs` is kept. `loggedOut` names the services this run logged out of,
// also those whose session it never saw (the item could not be read then):
// a session of theirs for one of them is never taken back as live, only
// given back, unless it is the one we hold now.
MergedSessions mergeSessions(const SavedSessions& base, const SavedSessions& ours,
                             const SavedSessions& theirs,
                             const std::set<std::string>& loggedOut = {});

}  // namespace brevalo
