/*
 * Checks how diagnostic events are turned into records, compared and named. The first two tests
 * run through a fixture that moves the process to another time zone, and pin the UTC time text and
 * the record built around it. The compare test then holds two such records against each other with
 * the time left out. Expected values are written out as literals, so a change in the format shows
 * up here as a failure.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "notifications/diagnostics.h"

namespace brevalo {
namespace {

using namespace std::chrono;

// Runs each test in a zone far from UTC so local time cannot pass for UTC.
class DiagnosticsFormatTest : public ::testing::Test {
 protected:
  // The old value is copied into a string before setenv, because the pointer from getenv may no
  // longer be valid once the variable changes.
  void SetUp() override {
    if (const char* tz = getenv("TZ")) savedTz_ = tz;
    setenv("TZ", "Asia/Tokyo", 1);
    // Makes the C library take up the new TZ; a changed variable alone need not reach its local
    // time functions.
    tzset();
  }
  void TearDown() override {
    // An unset TZ is not the same as an empty one, so the variable is removed when there was none
    // to put back.
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> savedTz_;
};

TEST_F(DiagnosticsFormatTest, TimeIsUtcWithWholeSeconds) {
  struct Case {
    system_clock::time_point at;
    const char* expected;
  };
  // Fractions are cut towards the past, not towards zero: 1 ms before the epoch is 23:59:59 of the
  // day before. The two limits fit a clock counting nanoseconds in 64 bits; the lowest lies about
  // 9223372036.85 s before 1970, which rounds down to second 43, where cutting towards zero would
  // give 44.
  const std::vector<Case> cases = {
      {sys_days{year{2025} / 1 / 31} + 9h + 15min + 2s, "2025-01-31T09:15:02Z"},
      {sys_days{year{2025} / 1 / 31} + 9h + 15min + 2s + 999ms, "2025-01-31T09:15:02Z"},
      // Already the next day and year in Tokyo.
      {sys_days{year{2024} / 12 / 31} + 23h + 59min + 59s + 500ms, "2024-12-31T23:59:59Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - 1ms, "1969-12-31T23:59:59Z"},
      {system_clock::time_point::min(), "1677-09-21T00:12:43Z"},
      {system_clock::time_point::max(), "2262-04-11T23:47:16Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(iso8601Utc(c.at), c.expected);
  }
}

TEST_F(DiagnosticsFormatTest, RecorderOwnsEventAndAtAndKeepsOtherFields) {
  const auto at = sys_days{year{2025} / 1 / 31} + 9h + 15min + 2s + 250ms;
  struct Case {
    const char* name;
    std::map<std::string, Json> fields;
    Json expected;
  };
  // The count 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives only if it
  // stays an integer on the way. In the last case the caller's "event" and "at" lose to the real
  // ones, even though "at" came as a number, while the empty "error" is kept.
  const std::vector<Case> cases = {
      {"no fields", {}, {{"event", "website_home_blocked"}, {"at", "2025-01-31T09:15:02Z"}}},
      {"caller fields kept with their types",
       {{"service", "ev"}, {"status", 0}, {"granted", false}, {"count", INT64_C(9007199254740993)}},
       {{"service", "ev"},
        {"status", 0},
        {"granted", false},
        {"count", INT64_C(9007199254740993)},
        {"event", "website_home_blocked"},
        {"at", "2025-01-31T09:15:02Z"}}},
      {"caller event and at replaced",
       {{"event", "spoofed"}, {"at", 1234}, {"error", ""}},
       {{"event", "website_home_blocked"}, {"at", "2025-01-31T09:15:02Z"}, {"error", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json record = diagnosticRecord("website_home_blocked", c.fields, at);
    EXPECT_EQ(record, c.expected);
    // Compares the types as well, since two JSON numbers can be equal in value while one is an
    // integer and the other a floating-point number.
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(record[key].type(), value.type()) << key;
  }
}

TEST(DiagnosticsCompareTest, RecordsAreTheSameWhenOnlyTheirTimeDiffers) {
  const Json record = {
      {"event", "notification_count"}, {"count", 2}, {"at", "2025-01-31T09:15:02Z"}};
  struct Case {
    const char* name;
    Json other;
    bool same;
  };
  // The "no time" case has three fields like the record, with "x" in place of "at", so comparing
  // the number of fields would not tell them apart.
  const std::vector<Case> cases = {
      {"later time",
       {{"event", "notification_count"}, {"count", 2}, {"at", "2025-01-31T09:16:00Z"}},
       true},
      {"same time", record, true},
      {"other count",
       {{"event", "notification_count"}, {"count", 3}, {"at", "2025-01-31T09:15:02Z"}},
       false},
      {"count as text",
       {{"event", "notification_count"}, {"count", "2"}, {"at", "2025-01-31T09:15:02Z"}},
       false},
      {"a field more",
       {{"event", "notification_count"}, {"count", 2}, {"x", 1}, {"at", "2025-01-31T09:15:02Z"}},
       false},
      {"a field fewer", {{"event", "notification_count"}, {"at", "2025-01-31T09:15:02Z"}}, false},
      {"no time", {{"event", "notification_count"}, {"count", 2}, {"x", 1}}, false},
      {"not a record", "notification_count", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameApartFromTime(record, c.other), c.same);
    // Asked the other way round too: the answer must not depend on which side has the extra field
    // or is no object.
    EXPECT_EQ(sameApartFromTime(c.other, record), c.same);
  }
}

TEST(DiagnosticsNamingTest, KeyAndLogLineCarryTheEventNameOnly) {
  EXPECT_EQ(diagnosticKey("notification_count"), "diagnostic_notification_count");
  EXPECT_EQ(diagnosticLogLine("notification_count"), "Brevalo Mac notification_count");
}

}  // namespace
}  // namespace brevalo
