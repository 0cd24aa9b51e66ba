// The list of shown notifications that outlives a run of the program.

#include "common/notification_ledger.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

// Even numbers get a sound and odd ones none, so comparing whole entries also checks that hasSound
// survives storing: entry(4, ...) has one, entry(3, ...) does not.
LedgerEntry entry(std::uint32_t id, const std::string& identifier, const std::string& service) {
  return {id, identifier, {{"service", service}, {"path", "/"}}, id % 2 == 0};
}

// Each ledger stands for one run of the program, and destroying it for the exit. The runs share
// nothing but `store`, so whatever a later run finds must have been written there.
class NotificationLedgerTest : public ::testing::Test {
 protected:
  // A run of the program that sees `server` on the bus.
  NotificationLedger run(const std::string& server) {
    // The constructor alone does not settle which entries count: stored ones are taken over in
    // serverChanged(), and only if they were kept under the same server name.
    NotificationLedger ledger(&store);
    ledger.serverChanged(server);
    return ledger;
  }
  FakePreferences store;
};

TEST_F(NotificationLedgerTest, ALaterRunWithTheSameServerFindsAndRemovesWhatWasShown) {
  {
    auto first = run("bus-1 :1.7");
    first.shown(entry(3, "a", "paket"));
    first.shown(entry(4, "b", "esya"));
    first.closed(3);  // the user dismissed it
    first.shown(entry(5, "c", "paket"));
  }
  auto second = run("bus-1 :1.7");
  EXPECT_EQ(second.entries(), (std::vector{entry(4, "b", "esya"), entry(5, "c", "paket")}));
  EXPECT_EQ(second.find(5), (Json{{"service", "paket"}, {"path", "/"}}));
  EXPECT_EQ(second.find(3), std::nullopt);   // closed before the restart
  EXPECT_EQ(second.find(99), std::nullopt);  // never ours
  // remove() takes identifiers but returns the server's numbers, skipping identifiers it does not
  // hold. The run below shows that the removal is stored as well.
  EXPECT_EQ(second.remove({"c", "unknown"}), std::vector<std::uint32_t>{5});
  EXPECT_EQ(run("bus-1 :1.7").entries(), std::vector{entry(4, "b", "esya")});
}

// A number means something only to the server that gave it; under another one, 1 could be a
// different notification. The name joins bus and server, and a change in either part drops the
// list.
TEST_F(NotificationLedgerTest, WhatAnotherServerNumberedIsDropped) {
  const struct {
    const char* name;
    const char* next;
  } cases[] = {
      {"the server started again on the same bus", "bus-1 :1.8"},
      {"the bus itself started again", "bus-2 :1.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.values.clear();
    run("bus-1 :1.7").shown(entry(1, "a", "paket"));
    auto later = run(c.next);
    EXPECT_TRUE(later.entries().empty());
    EXPECT_EQ(later.find(1), std::nullopt);
    EXPECT_TRUE(later.remove({"a"}).empty());
    // The stored list is replaced under the new name as well, without waiting for the next
    // shown().
    EXPECT_EQ(store.values.at(NotificationLedger::kKey),
              (Json{{"server", c.next}, {"shown", Json::array()}}));
  }
}

TEST_F(NotificationLedgerTest, AServerChangeWhileRunningTakesTheListAlong) {
  NotificationLedger ledger(&store);
  ledger.serverChanged("bus-1 :1.7");
  ledger.shown(entry(1, "a", "paket"));
  ledger.serverChanged("");  // the server left the bus
  EXPECT_TRUE(ledger.entries().empty());
  ledger.serverChanged("bus-1 :1.9");
  EXPECT_TRUE(ledger.entries().empty());
  // The new server starts again at 1, which must not bring back "a".
  ledger.shown(entry(1, "b", "esya"));
  EXPECT_EQ(run("bus-1 :1.9").entries(), std::vector{entry(1, "b", "esya")});
}

TEST_F(NotificationLedgerTest, ShownBeforeTheServerIsKnownIsKeptWithTheEarlierRunsFirst) {
  run("bus-1 :1.7").shown(entry(1, "old", "paket"));
  NotificationLedger ledger(&store);
  ledger.shown(entry(2, "new", "esya"));
  EXPECT_EQ(store.values.at(NotificationLedger::kKey)["shown"].size(), 1u);  // not yet written
  // Once the name is known and matches, the stored entries are put before those shown meanwhile,
  // and the joined list is written back.
  ledger.serverChanged("bus-1 :1.7");
  EXPECT_EQ(ledger.entries(), (std::vector{entry(1, "old", "paket"), entry(2, "new", "esya")}));
  EXPECT_EQ(run("bus-1 :1.7").entries(), ledger.entries());
}

TEST_F(NotificationLedgerTest, ANumberOrIdentifierShownAgainReplacesTheOldEntry) {
  auto ledger = run("s");
  ledger.shown(entry(1, "a", "paket"));
  ledger.shown(entry(2, "b", "paket"));
  ledger.shown(entry(2, "c", "esya"));   // the server reused the number
  ledger.shown(entry(3, "a", "evcil"));  // the same identifier, a new number
  // Number 2 passes from "b" to "c", leaving 1/a and 2/c. Then "a" comes back as 3, so 1/a goes
  // and the new entry joins at the end, which keeps the list ordered from oldest to newest.
  EXPECT_EQ(ledger.entries(), (std::vector{entry(2, "c", "esya"), entry(3, "a", "evcil")}));
  EXPECT_EQ(ledger.numberOf("a"), 3u);
  EXPECT_EQ(ledger.numberOf("b"), std::nullopt);
}

TEST_F(NotificationLedgerTest, OnlyTheNewestAreKeptWhenClosesWereMissed) {
  auto ledger = run("s");
  // Five more than the limit and no closed() call: numbers 1 to 5 fall out, so the list starts at
  // 6 and ends at kLimit + 5.
  for (std::uint32_t id = 1; id <= NotificationLedger::kLimit + 5; ++id)
    ledger.shown(entry(id, "n" + std::to_string(id), "paket"));
  ASSERT_EQ(ledger.entries().size(), NotificationLedger::kLimit);
  EXPECT_EQ(ledger.entries().front().serverId, 6u);
  EXPECT_EQ(run("s").entries().back().serverId, NotificationLedger::kLimit + 5);
}

// A wrong outer shape or server value loses the whole list, while a bad element inside "shown" is
// skipped alone. In the last case zero, a negative number, 5000000000 (over the 32-bit maximum of
// 4294967295), a missing userInfo and fields of the wrong type are dropped, and the good entry
// after them is still read.
TEST_F(NotificationLedgerTest, AStoredListThatIsNotOursIsIgnored) {
  const std::string good =
      R"({"id":4,"identifier":"g","userInfo":{"service":"esya"},"hasSound":true})";
  const struct {
    std::string kept;
    bool keepsGood;  // whether the one good entry comes back
  } cases[] = {
      {R"("text")", false},
      {R"({"server":"s"})", false},
      {R"({"server":5,"shown":[)" + good + "]}", false},
      {R"({"server":"s","shown":{"id":4}})", false},
      {R"({"server":"s","shown":[1,
          {"id":0,"identifier":"zero","userInfo":{},"hasSound":false},
          {"id":-2,"identifier":"negative","userInfo":{},"hasSound":false},
          {"id":5000000000,"identifier":"too big","userInfo":{},"hasSound":false},
          {"id":6,"identifier":6,"userInfo":{},"hasSound":false},
          {"id":7,"identifier":"h","hasSound":false},
          {"id":8,"identifier":"i","userInfo":{},"hasSound":"yes"},)" +
           good + "]}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    store.values[NotificationLedger::kKey] = Json::parse(c.kept);
    const auto entries = run("s").entries();
    if (c.keepsGood) {
      EXPECT_EQ(entries, (std::vector<LedgerEntry>{{4, "g", {{"service", "esya"}}, true}}));
    } else {
      EXPECT_TRUE(entries.empty());
    }
  }
}

TEST_F(NotificationLedgerTest, WithoutAStoreNothingOutlivesTheRun) {
  // With no store the ledger still tracks what this run shows, in memory only.
  NotificationLedger ledger(nullptr);
  ledger.serverChanged("s");
  ledger.shown(entry(1, "a", "paket"));
  EXPECT_EQ(ledger.find(1), (Json{{"service", "paket"}, {"path", "/"}}));
  EXPECT_TRUE(store.values.empty());
}

}  // namespace
}  // namespace brevalo::test
