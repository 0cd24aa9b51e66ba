// The notifications shown for us, kept across runs of the program.

#include "common/notification_ledger.h"

#include <algorithm>

namespace brevalo {
namespace {

// The keys must match those fromJson looks up, or entries kept by an earlier run are dropped when
// read back.
Json toJson(const LedgerEntry& entry) {
  return {{"id", entry.serverId},
          {"identifier", entry.identifier},
          {"userInfo", entry.userInfo},
          {"hasSound", entry.hasSound}};
}

// An entry as stored, or nothing when it is not one we wrote.
std::optional<LedgerEntry> fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  auto identifier = value.find("identifier");
  auto userInfo = value.find("userInfo");
  auto hasSound = value.find("hasSound");
  // The JSON library holds a parsed non-negative integer as unsigned, so -1 and 5.0 both fail
  // here. userInfo is the one value accepted with any type.
  if (id == value.end() || !id->is_number_unsigned() || identifier == value.end() ||
      !identifier->is_string() || userInfo == value.end() || hasSound == value.end() ||
      !hasSound->is_boolean())
    return std::nullopt;
  // Read at 64 bits and checked before narrowing: 4294967297 would otherwise turn into
  // notification 1.
  const auto number = id->get<std::uint64_t>();
  if (number == 0 || number > UINT32_MAX) return std::nullopt;
  return LedgerEntry{static_cast<std::uint32_t>(number), identifier->get<std::string>(), *userInfo,
                     hasSound->get<bool>()};
}

}  // namespace

std::vector<LedgerEntry> NotificationLedger::stored(const std::string& server) const {
  std::vector<LedgerEntry> list;
  if (!store_) return list;
  const auto value = store_->get(kKey);
  if (!value || !value->is_object()) return list;
  auto owner = value->find("server");
  auto shown = value->find("shown");
  if (owner == value->end() || !owner->is_string() || *owner != server || shown == value->end() ||
      !shown->is_array())
    return list;
  for (const auto& item : *shown) {
    // A damaged item is left out alone; the others keep their order.
    if (auto entry = fromJson(item)) list.push_back(std::move(*entry));
  }
  return list;
}

void NotificationLedger::serverChanged(const std::string& server) {
  if (server == server_) return;
  // Nothing is cleared when no server was known before, so notifications recorded by then stay and
  // pass to the new server.
  if (!server_.empty() && server != server_) entries_.clear();
  server_ = server;
  if (!server_.empty() && !restored_) {
    restored_ = true;
    // Has to be read before save() below overwrites the same key. restored_ lets this happen once
    // per run, so a later server starts with an empty list.
    auto earlier = stored(server_);
    // This run's entries win. If it holds number 7 with identifier "a", a stored 7 with "b" and a
    // stored 9 with "a" both go.
    std::erase_if(earlier, [this](const LedgerEntry& old) {
      return std::any_of(entries_.begin(), entries_.end(), [&](const LedgerEntry& now) {
        return now.serverId == old.serverId || now.identifier == old.identifier;
      });
    });
    // Older entries go in front, where the trimming in shown() takes them first.
    entries_.insert(entries_.begin(), earlier.begin(), earlier.end());
  }
  save();
}

void NotificationLedger::shown(LedgerEntry entry) {
  // Number and identifier may match two different entries, so one call can remove both.
  std::erase_if(entries_, [&](const LedgerEntry& other) {
    return other.serverId == entry.serverId || other.identifier == entry.identifier;
  });
  entries_.push_back(std::move(entry));
  if (entries_.size() > kLimit) {
    // Cuts from the front: with 201 entries, the single oldest one goes.
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(kLimit));
  }
  save();
}

void NotificationLedger::closed(std::uint32_t serverId) {
  // A number that is not in the list causes no write.
  if (std::erase_if(entries_, [&](const LedgerEntry& e) { return e.serverId == serverId; }) > 0)
    save();
}

std::optional<Json> NotificationLedger::find(std::uint32_t serverId) const {
  for (const auto& entry : entries_) {
    // Returns a copy, which stays valid after closed() drops the entry.
    if (entry.serverId == serverId) return entry.userInfo;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> NotificationLedger::numberOf(const std::string& identifier) const {
  for (const auto& entry : entries_) {
    if (entry.identifier == identifier) return entry.serverId;
  }
  return std::nullopt;
}

std::vector<std::uint32_t> NotificationLedger::remove(const std::vector<std::string>& identifiers) {
  std::vector<std::uint32_t> numbers;
  std::erase_if(entries_, [&](const LedgerEntry& entry) {
    if (std::find(identifiers.begin(), identifiers.end(), entry.identifier) == identifiers.end())
      return false;
    // Numbers are gathered as entries are removed, so they follow the list's order, not that of
    // `identifiers`. An unknown identifier adds nothing.
    numbers.push_back(entry.serverId);
    return true;
  });
  if (!numbers.empty()) save();
  return numbers;
}

// Written only while the server is known: the list is worth nothing
// without the server it belongs to.
void NotificationLedger::save() {
  if (!store_ || server_.empty()) return;
  Json shown = Json::array();
  for (const auto& entry : entries_) shown.push_back(toJson(entry));
  store_->set(kKey, {{"server", server_}, {"shown", std::move(shown)}});
}

}  // namespace brevalo
