/*
 * Checks how the body of a feed answer is read into a number of items and a list of their ids. The
 * tests go through a small helper that joins the returned count and the filled-in list into one
 * value. They cover answers that are feeds, bodies that are not, and a list that still holds ids
 * from before.
 */
#include "notifications/feed_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevalo {
namespace {

using Ids = std::vector<std::string>;

struct Read {
  std::optional<std::size_t> count;
  Ids ids;
};

// The ids come in by value and are handed on as the list to fill, so a test can start with old
// ones. Without a count the list is returned empty, whatever the call left in it.
Read read(const std::string& body, Ids ids = {}) {
  auto count = readFeedAnswer(body, ids);
  return {count, count ? ids : Ids{}};
}

TEST(FeedAnswer, CountsItemsAndTakesTheTextOfTheirIds) {
  struct Case {
    const char* body;
    std::size_t count;
    Ids ids;
  };
  // The count is of items, not ids: three items of which one has no id give 3 and two ids. Whole
  // numbers lose their fraction or exponent, so 43.0 becomes "43" and 1e2 becomes "100", and the
  // limits of 64-bit integers keep all their digits. Among repeated keys a later null also wins:
  // {"id":3,"id":null} gives no id.
  const std::vector<Case> cases = {
      {R"({"notifications":[]})", 0, {}},
      {R"({"notifications":[{"id":42},{"title":"no id"},{"id":"a-7"}]})", 3, {"42", "a-7"}},
      {R"({"notifications":[{"id":43.0},{"id":1.5},{"id":-7.0},{"id":12345678901}]})",
       4,
       {"43", "1.5", "-7", "12345678901"}},
      {R"({"notifications":[{"id":18446744073709551615},{"id":-9223372036854775808},{"id":1e2}]})",
       3,
       {"18446744073709551615", "-9223372036854775808", "100"}},
      {R"({"notifications":[{"id":true},{"id":false},{"id":""}]})", 3, {"1", "0", ""}},
      // null, arrays and objects give no id, wherever they sit.
      {R"({"notifications":[{"id":null},{"id":[1]},{"id":{"id":5}},{"x":{"id":6}}]})", 4, {}},
      {R"({"notifications":[{"x":[{"id":1}],"id":"after"}]})", 1, {"after"}},
      // Other keys, at any depth, are passed over.
      {R"({"ok":true,"notifications":[{"id":"s\"q\u00e7"}],"meta":{"notifications":{}}})",
       1,
       {"s\"q\u00e7"}},
      // The last of a repeated key counts, as when the whole document is read.
      {R"({"notifications":[1],"notifications":[{"id":1}]})", 1, {"1"}},
      {R"({"notifications":[{"id":1},{"id":2}],"notifications":[{"id":3}]})", 1, {"3"}},
      {R"({"notifications":[{"id":1,"id":2},{"id":3,"id":null},{"id":[],"id":"x"}]})",
       3,
       {"2", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = read(c.body);
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(got.ids, c.ids);
  }
}

TEST(FeedAnswer, AnythingButAnObjectWithAnArrayOfObjectsIsNoFeed) {
  const std::string deep = std::string(64, '[') + std::string(64, ']');
  // One bad item or trailing text spoils the whole answer, and nothing is counted up to that
  // point. A later "notifications" of 7 likewise undoes the valid array before it.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[]",
      "42",
      R"("notifications")",
      R"({})",
      R"({"items":[]})",
      R"({"notifications":{}})",
      R"({"notifications":null})",
      R"({"notifications":[1,2,3]})",
      R"({"notifications":[{},[]]})",
      R"({"notifications":[{"id":1}]} trailing)",
      R"({"notifications":[{"id":1}])",
      R"({"notifications":[{"id":"\ud800"}]})",
      R"({"notifications":[{"id":1}],"notifications":7})",
      // Nested deeper than any answer of the service ever is.
      R"({"notifications":[{"x":)" + deep + "}]}",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(read(body, {"kept"}).count, std::nullopt);
  }
  // 64 levels in all is still a feed.
  const std::string deepest = std::string(61, '[') + std::string(61, ']');
  EXPECT_EQ(read(R"({"notifications":[{"x":)" + deepest + "}]}").count, 1u);
}

TEST(FeedAnswer, IdsFromAnEarlierReadAreReplacedExactly) {
  struct Case {
    Ids before;
    const char* body;
    Ids after;
  };
  // The new list may be shorter, longer or empty. In the last case two items without ids must
  // still clear the two old ones.
  const std::vector<Case> cases = {
      {{"a long id from an earlier answer", "x", "y", "z"},
       R"({"notifications":[{"id":1}]})",
       {"1"}},
      {{"1"}, R"({"notifications":[{"id":"a"},{"id":"b"}]})", {"a", "b"}},
      {{"1", "2"}, R"({"notifications":[{},{}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(c.body, c.before).ids, c.after);
  }
}

}  // namespace
}  // namespace brevalo
