/*
 * Keeps pending notification items in memory, one list for each pair of feed path and customer.
 * parseFeed turns a request path into a FeedAddress, and path() turns the address back into the
 * text used as the key, so different spellings of one feed meet in the same entry. Reading,
 * setting and adding to a feed go through feed(), which makes the entry on first use. Generated
 * items take their numbers from one counter shared by all feeds.
 */
#include "feed_store.h"

#include <algorithm>

#include "http.h"
#include "state.h"

namespace demo {
namespace {

using nlohmann::json;

// parseFeed and path() both build on these constants, so a path written by one can be read by the
// other.
constexpr std::string_view kDeliveryPrefix = "/api/delivery/notifications/";
constexpr std::string_view kMobilePath = "/api/mobile/notifications";
constexpr std::string_view kCustomerPath = "/api/desktop/customer-notifications";

// The first query item of that name that has a value, decoded.
std::optional<std::string> queryItem(std::string_view query, std::string_view name) {
  const auto all = splitItems(query, false);
  const auto it = std::ranges::find(all, name, &std::pair<std::string, std::string>::first);
  if (it == all.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

// Encodes the subject that parseFeed decoded: "a b" becomes "a%20b". The result is also half of
// the map key, so changing its form changes which requests share a feed.
std::string FeedAddress::path() const {
  switch (kind) {
    case FeedKind::kManager:
      return std::string(kDeliveryPrefix) + "manager/" + percentEncode(subject);
    case FeedKind::kCourier:
      return std::string(kDeliveryPrefix) + "courier/" + percentEncode(subject);
    case FeedKind::kMobile:
      return std::string(kMobilePath) + "?sid=" + percentEncode(subject);
    case FeedKind::kCustomer:
      return std::string(kCustomerPath) + "?service=" + percentEncode(subject);
  }
  // Reached only if kind holds a value outside the enum.
  return "";
}

std::optional<FeedAddress> parseFeed(std::string_view path, std::string_view query) {
  const auto segments = pathSegments(path);
  // "/api/delivery/notifications/manager/42" gives five segments, with the role at index 3 and the
  // id at index 4. Empty segments are dropped, so a trailing slash does no harm.
  if (path.starts_with(kDeliveryPrefix) && segments.size() == 5) {
    if (segments[3] == "manager") return FeedAddress{FeedKind::kManager, segments[4]};
    if (segments[3] == "courier") return FeedAddress{FeedKind::kCourier, segments[4]};
    return std::nullopt;
  }
  if (path == kMobilePath) {
    if (auto sid = queryItem(query, "sid")) return FeedAddress{FeedKind::kMobile, std::move(*sid)};
  }
  if (path == kCustomerPath) {
    if (auto service = queryItem(query, "service")) {
      return FeedAddress{FeedKind::kCustomer, std::move(*service)};
    }
  }
  return std::nullopt;
}

// The number 42 and the text "42" give the same result, so markRead cannot tell them apart. Arrays
// and objects do not count as ids.
std::optional<std::string> itemIdText(const json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto it = item.find("id");
  if (it == item.end() || it->is_null() || it->is_structured()) return std::nullopt;
  return it->is_string() ? it->get<std::string>() : dumpJson(*it);
}

// The returned reference stays valid while other feeds are added, since a std::map does not move
// its entries, but not past reset().
FeedStore::Feed& FeedStore::feed(const FeedAddress& address, const std::string& customer) {
  const Key key{address.path(), customer};
  auto it = feeds_.find(key);
  if (it != feeds_.end()) return it->second;
  Feed made{address, json::array()};
  // Uses the list given to setAll if there is one, even an empty one. Otherwise, in a fresh store,
  // the first feed gets numbers 1 and 2 and the next feed 3 and 4.
  if (start_) {
    made.items = *start_;
  } else {
    made.items.push_back(generate(address));
    made.items.push_back(generate(address));
  }
  return feeds_.emplace(key, std::move(made)).first->second;
}

json FeedStore::generate(const FeedAddress& address) {
  const long long n = next_++;
  const std::string number = std::to_string(n);
  json item;
  switch (address.kind) {
    case FeedKind::kManager:
      item = {{"id", n},
              {"title", "Yeni paket siparişi"},
              {"body", "P-" + number + " numaralı sipariş onay bekliyor."}};
      break;
    case FeedKind::kCourier:
      item = {{"id", n},
              {"title", "Yeni teslimat"},
              {"body", "P-" + number + " numaralı sipariş size atandı."}};
      break;
    case FeedKind::kMobile:
      // The table number stays within 1 to 12: n = 11 gives 12 and n = 12 gives 1.
      item = {{"id", "m-" + number},
              {"title", "Masa çağrısı"},
              {"body", "Masa " + std::to_string(n % 12 + 1) + " garson çağırıyor."}};
      break;
    case FeedKind::kCustomer:
      // Alternate number and text ids, as the service's own feeds mix them.
      item = {{"id", n % 2 == 1 ? json(n) : json("c-" + number)},
              {"title", "Siparişiniz yolda"},
              {"body", "#" + number + " numaralı " + address.subject + " siparişiniz yola çıktı."}};
      break;
  }
  item["created"] = nowIso8601();
  return item;
}

const json& FeedStore::items(const FeedAddress& address, const std::string& customer) {
  return feed(address, customer).items;
}

// A new feed is first filled with its starting items, which are then replaced. Without a start
// list this uses up two numbers.
void FeedStore::set(const FeedAddress& address, const std::string& customer, json items) {
  feed(address, customer).items = std::move(items);
}

// Changing the existing feeds is not enough: start_ carries the list over to feeds made later.
void FeedStore::setAll(const json& items) {
  start_ = items;
  for (auto& [key, f] : feeds_) f.items = items;
}

// On a new feed the count comes on top of the starting items, so adding 3 to one with two
// generated items leaves 5.
void FeedStore::add(const FeedAddress& address, const std::string& customer, int count) {
  auto& f = feed(address, customer);
  for (int i = 0; i < count; ++i) f.items.push_back(generate(address));
}

void FeedStore::addAll(int count) {
  for (auto& [key, f] : feeds_) {
    for (int i = 0; i < count; ++i) f.items.push_back(generate(f.address));
  }
}

// Other customers' feeds are skipped, and an item without a usable id is kept because no id can
// name it.
void FeedStore::markRead(const std::string& customer, const std::set<std::string>& ids) {
  for (auto& [key, f] : feeds_) {
    if (key.second != customer) continue;
    json kept = json::array();
    for (auto& item : f.items) {
      const auto id = itemIdText(item);
      if (!id || !ids.contains(*id)) kept.push_back(std::move(item));
    }
    f.items = std::move(kept);
  }
}

json FeedStore::list() const {
  json all = json::array();
  for (const auto& [key, f] : feeds_) {
    json entry = {{"feed", key.first}, {"items", f.items}};
    // Feeds that belong to no customer have an empty second key and are listed without this
    // member.
    if (!key.second.empty()) entry["customer"] = key.second;
    all.push_back(std::move(entry));
  }
  return all;
}

// Ids start from 1 again, so an id seen before a reset can return for a different item.
void FeedStore::reset() {
  feeds_.clear();
  start_.reset();
  next_ = 1;
}

}  // namespace demo
