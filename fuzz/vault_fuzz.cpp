// The saved-sessions vault: storing what was loaded loads the same sessions
// again (and stores to the same text), and the three-way merge keeps what we
// changed, drops what we removed and keeps everything else of the item's.
//
// Input: three lines, the vault texts "base", "ours" and "theirs".

#include <string>

#include "account/saved_sessions.h"
#include "fuzz_support.h"

namespace {

using namespace brevalo;
using fuzz::shown;

constexpr std::string_view kRevokedPrefix = "_revoked_";

void checkStoreOfLoad(const std::string& blob) {
  const auto sessions = parseVault(blob);
  if (!sessions) return;
  const auto stored = vaultBlob(*sessions);
  const auto again = parseVault(stored);
  FUZZ_REQUIRE(again && *again == *sessions,
               shown(blob) + " stores as " + shown(stored) + ", which loads differently");
  FUZZ_REQUIRE(vaultBlob(*again) == stored, shown(stored) + " is not stored the same again");
}

bool changedByUs(const SavedSessions& base, const std::string& key, const SessionRecord& record) {
  const auto known = base.find(key);
  return known == base.end() || known->second != record;
}

void checkMerge(const SavedSessions& base, const SavedSessions& ours, const SavedSessions& theirs) {
  const auto merged = mergeSessions(base, ours, theirs);
  const auto& result = merged.sessions;

  for (const auto& [key, record] : base) {
    if (!ours.contains(key)) FUZZ_REQUIRE(!result.contains(key), "removed by us: " + shown(key));
  }
  for (const auto& [key, record] : ours) {
    if (changedByUs(base, key, record))
      FUZZ_REQUIRE(result.contains(key) && result.at(key) == record, "ours: " + shown(key));
  }
  for (const auto& [key, record] : result) {
    const auto mine = ours.find(key);
    const bool ourChange = mine != ours.end() && changedByUs(base, key, mine->second);
    FUZZ_REQUIRE(ourChange || (theirs.contains(key) && theirs.at(key) == record),
                 "neither ours nor theirs: " + shown(key));
  }
  for (const auto& [key, record] : theirs) {
    const auto mine = ours.find(key);
    const bool ourChange = mine != ours.end() && changedByUs(base, key, mine->second);
    const bool ourRemoval = base.contains(key) && !ours.contains(key);
    if (!ourChange && !ourRemoval)
      FUZZ_REQUIRE(result.contains(key) && result.at(key) == record, "theirs: " + shown(key));
  }

  // A session of theirs that one of ours replaced still holds a token to give
  // back; it names its service, and it was theirs.
  for (const auto& displaced : merged.displaced) {
    FUZZ_REQUIRE(displaced.contains("service") && displaced.contains("token"),
                 "a displaced record without service or token");
    const auto& key = displaced.at("service");
    FUZZ_REQUIRE(!key.starts_with(kRevokedPrefix), shown(key));
    FUZZ_REQUIRE(theirs.contains(key) && ours.contains(key), shown(key));
    auto record = theirs.at(key);
    FUZZ_REQUIRE(record.contains("token") && (!ours.at(key).contains("token") ||
                                              ours.at(key).at("token") != record.at("token")),
                 shown(key));
    record["service"] = key;
    FUZZ_REQUIRE(record == displaced, "displaced record of " + shown(key) + " changed");
  }
  checkStoreOfLoad(vaultBlob(result));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto base = input.line();
  const auto ours = input.line();
  const auto theirs = input.rest();
  for (const auto* blob : {&base, &ours, &theirs}) checkStoreOfLoad(*blob);

  const auto b = parseVault(base);
  const auto o = parseVault(ours);
  const auto t = parseVault(theirs);
  if (b && o && t) checkMerge(*b, *o, *t);
  return 0;
}
