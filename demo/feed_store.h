#pragma once

// The pending notification items of every feed: the delivery feeds of a
// business or a courier, the feed of a table-service sign-in (its "sid") and
// the customer feeds, one per customer and service key. A feed is made the
// first time it is asked for and starts with two generated items, so that a
// signed-in page has something to count.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace demo {

enum class FeedKind { kManager, kCourier, kMobile, kCustomer };

struct FeedAddress {
  FeedKind kind = FeedKind::kManager;
  std::string subject;  // business id, courier id, sid or service key (decoded)

  // The feed as a path with its query, the way the control API names it.
  std::string path() const;
};

// Reads a feed path ("/api/mobile/notifications") and its query ("sid=x");
// nullopt when it is none of the feeds or lacks its id, sid or service.
std::optional<FeedAddress> parseFeed(std::string_view path, std::string_view query);

// The text an item id stands for: a string as it is, any other scalar as
// JSON text (42 gives "42"); nullopt for an item without an id.
std::optional<std::string> itemIdText(const nlohmann::json& item);

class FeedStore {
 public:
  // The items of the feed, made with the starting items when it is new.
  // `customer` is the customer's e-mail for customer feeds, empty otherwise.
  const nlohmann::json& items(const FeedAddress& address, const std::string& customer);

  void set(const FeedAddress& address, const std::string& customer, nlohmann::json items);
  // Every feed, and every feed made from now on, holds these items.
  void setAll(const nlohmann::json& items);
  // Appends `count` generated items.
  void add(const FeedAddress& address, const std::string& customer, int count);
  void addAll(int count);

  // Removes the items with these ids from every feed of the customer.
  void markRead(const std::string& customer, const std::set<std::string>& ids);

  // {"feed", "customer"?, "items"} for every feed made so far.
  nlohmann::json list() const;
  void reset();

 private:
  struct Feed {
    FeedAddress address;
    nlohmann::json items;
  };
  using Key = std::pair<std::string, std::string>;  // path, customer

  Feed& feed(const FeedAddress& address, const std::string& customer);
  nlohmann::json generate(const FeedAddress& address);

  std::map<Key, Feed> feeds_;
  std::optional<nlohmann::json> start_;  // starting items set by a test
  long long next_ = 1;                   // makes every generated id unique
};

}  // namespace demo
