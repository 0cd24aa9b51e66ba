// What a tick on a feed that did not change leaves alone: the preferences
// file, the log, the launcher badge, the status item and the notices title;
// and when the record whose time alone moved reaches the file.

#include <chrono>
#include <optional>

#include "fixture.h"
#include "notifications/diagnostics.h"

namespace brevalo::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kCountKey = "diagnostic_notification_count";

// Everything a tick can write or send, counted.
struct Output {
  int writes = 0;    // preferences written to disk
  int logLines = 0;  // system-log lines
  int badge = 0;     // launcher badge updates
  int status = 0;    // status item title, tooltip and label updates
  int titles = 0;    // notices button titles
  bool operator==(const Output&) const = default;
};

void PrintTo(const Output& o, std::ostream* os) {
  *os << "{writes " << o.writes << ", log " << o.logLines << ", badge " << o.badge << ", status "
      << o.status << ", titles " << o.titles << "}";
}

Output operator-(const Output& a, const Output& b) {
  return {a.writes - b.writes, a.logLines - b.logLines, a.badge - b.badge, a.status - b.status,
          a.titles - b.titles};
}

const Json kTwo = {{{"id", 1}}, {{"id", "b"}}};

class IdleTickTest : public ControllerTest {
 protected:
  void SetUp() override {
    launch();
    app.service = "esya";
    app.endpoint = origin() + "/api/desktop/customer-notifications?service=esya";
    app.endpointService = "esya";
  }
  // The next tick, 2.5 s after the last one, answered with these items.
  void tick(const Json& items) {
    fake.clock.time += 2500ms;
    fake.loop.fireTimers();
    fake.loop.drain();
    auto feeds = fake.http.to("customer-notifications?service=esya");
    ASSERT_FALSE(feeds.empty());
    fake.http.answer(feeds.back(), HttpResponse{200, {}, Json{{"notifications", items}}.dump()});
    fake.loop.drain();
  }
  Output output() const {
    return {fake.preferences.writes, static_cast<int>(fake.log.lines.size()), fake.ui.badgeUpdates,
            fake.ui.status->updates, fake.ui.window->notices.titles};
  }
  std::string now() const { return iso8601Utc(fake.clock.time); }
  // The time of the count's record in memory and on disk.
  std::string memoryAt() const { return fake.preferences.values.at(kCountKey)["at"]; }
  std::string diskAt() const { return fake.preferences.stored.at(kCountKey)["at"]; }
};

TEST_F(IdleTickTest, UnchangedTicksWriteAndSendNothingYetTheRecordInMemoryStaysCurrent) {
  tick(kTwo);
  const auto shown = output();
  const auto firstAt = now();
  EXPECT_EQ(diskAt(), firstAt);

  for (int i = 0; i < 20; ++i) {  // 50 s
    tick(kTwo);
    EXPECT_EQ(output(), shown) << "tick " << i;
    EXPECT_EQ(memoryAt(), now());
  }
  EXPECT_EQ(diskAt(), firstAt);
  EXPECT_EQ(app.ids, (std::vector<std::string>{"1", "b"}));
  EXPECT_EQ(fake.window().notices.text, "Bildirimler (2)");
  EXPECT_EQ(fake.ui.badge, 2);
  EXPECT_EQ(fake.ui.status->title, " 2");
  EXPECT_EQ(fake.preferences.values.at(kCountKey)["count"], 2);
}

TEST_F(IdleTickTest, AChangedCountIsShownLoggedAndWrittenAtOnce) {
  struct Case {
    const char* what;
    Json items;
    Output sent;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"one more item",
       {{{"id", 1}}, {{"id", "b"}}, {{"id", 7}}},
       {1, 1, 1, 3, 1},
       {"1", "b", "7"}},
      // Only the delivered list is written: it now holds the alert about
      // the new id 7 (the alert about 8 and 9 takes its place).
      {"as many items, other ids", {{{"id", 8}}, {{"id", 9}}, {{"x", 1}}}, {1}, {"8", "9"}},
      {"all read elsewhere", Json::array(), {1, 1, 1, 3, 1}, {}},
      {"still none", Json::array(), {}, {}},
  };
  tick(kTwo);
  tick(kTwo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = output();
    tick(c.items);
    EXPECT_EQ(output() - before, c.sent);
    EXPECT_EQ(app.ids, c.ids);
    EXPECT_EQ(fake.preferences.values.at(kCountKey)["count"], c.items.size());
    if (c.sent.logLines) {  // the count changed
      EXPECT_EQ(fake.log.lines.back(), "Brevalo Mac notification_count");
      EXPECT_EQ(diskAt(), now());
    }
  }
  EXPECT_EQ(fake.window().notices.text, "Bildirimler (0)");
  EXPECT_EQ(fake.ui.badge, std::nullopt);
}

TEST_F(IdleTickTest, ARecordWhoseTimeAloneMovedReachesTheFileAMinuteLater) {
  tick(kTwo);
  const auto changedAt = fake.clock.time;
  const int writes = fake.preferences.writes;
  std::vector<std::chrono::seconds> flushedAfter;
  for (int i = 0; i < 50; ++i) {  // 125 s
    const auto before = fake.preferences.writes;
    const auto lastTick = memoryAt();
    tick(kTwo);
    if (fake.preferences.writes == before) continue;
    flushedAfter.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(fake.clock.time - changedAt));
    // The flush comes first in the tick and writes what the last one kept.
    EXPECT_EQ(diskAt(), lastTick);
  }
  // The first unchanged tick (2.5 s) starts the wait; each flush restarts it.
  EXPECT_EQ(flushedAfter, (std::vector<std::chrono::seconds>{62s, 122s}))
      << "2.5 s ticks, so 62.5 s and 122.5 s";
  EXPECT_EQ(fake.preferences.writes, writes + 2);
  EXPECT_EQ(fake.log.lines.size(), 1u);
}

TEST_F(IdleTickTest, AClockSetBackDoesNotHoldTheRecordBackForever) {
  tick(kTwo);
  tick(kTwo);
  const int writes = fake.preferences.writes;
  fake.clock.time -= 1h;
  tick(kTwo);
  EXPECT_EQ(fake.preferences.writes, writes + 1);
}

TEST_F(IdleTickTest, ValuesThatMustSurviveACrashAreWrittenAtOnceWhileARecordWaits) {
  tick(kTwo);
  tick(kTwo);  // the count's record now waits in memory
  ASSERT_NE(diskAt(), memoryAt());

  const auto id = app.installationIdentifier();
  EXPECT_EQ(fake.preferences.stored.at("installationID"), id);
  app.didRegisterForRemoteNotifications({0xab, 0x01});
  EXPECT_EQ(fake.preferences.stored.at("pushToken"), "ab01");
  // The waiting record went along with them.
  EXPECT_EQ(diskAt(), memoryAt());
}

TEST_F(IdleTickTest, EventsRecordedAgainFromElsewhereAreStillLoggedEachTime) {
  const DiagnosticFields fields{{"status", 500}, {"service", "esya"}};
  app.recordDiagnostic("push_binding_response", fields);
  const int writes = fake.preferences.writes;
  fake.clock.time += 5s;
  app.recordDiagnostic("push_binding_response", fields);
  EXPECT_EQ(
      std::count(fake.log.lines.begin(), fake.log.lines.end(), "Brevalo Mac push_binding_response"),
      2);
  EXPECT_EQ(fake.preferences.writes, writes);
  EXPECT_EQ(fake.preferences.values.at("diagnostic_push_binding_response")["at"], now());
}

// The controller's end writes a record still waiting, and nothing else.
TEST(IdleTickTeardownTest, TheControllersEndWritesTheRecordThatWaits) {
  for (int unchangedTicks : {0, 1, 5}) {
    SCOPED_TRACE(unchangedTicks);
    FakePlatform fake;
    std::optional<AppDelegate> app(std::in_place, fake.platform, testSettings());
    app->applicationDidFinishLaunching();
    app->endpoint =
        testSettings().serviceOrigin + "/api/desktop/customer-notifications?service=esya";
    app->endpointService = app->service;
    fake.loop.drain();
    for (int i = 0; i <= unchangedTicks; ++i) {
      fake.clock.time += 2500ms;
      fake.loop.fireTimers();
      fake.loop.drain();
      fake.http.answer(fake.http.sent.back(), HttpResponse{200, {}, R"({"notifications":[{}]})"});
      fake.loop.drain();
    }
    const int writes = fake.preferences.writes;
    app.reset();
    EXPECT_EQ(fake.preferences.writes, writes + (unchangedTicks > 0 ? 1 : 0));
    EXPECT_EQ(fake.preferences.stored, fake.preferences.values);
  }
}

}  // namespace
}  // namespace brevalo::test
