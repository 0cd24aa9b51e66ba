/*
 * Checks the pure rules behind notifications, where plain input gives plain output. They cover the
 * texts made from a pending count, the snapshot of delivered notifications, the status report
 * built from stored records, and the push environment read from a provisioning profile. Fake
 * preferences and profiles assembled in memory stand in for the platform.
 */
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "notifications/badge_text.h"
#include "notifications/presentation_rules.h"
#include "notifications/status_report.h"
#include "push/environment.h"

namespace brevalo {
namespace {

// Negative counts become 0 throughout, and 0 shows no badge and no title. Only the title is
// capped, at 99+ from 100 on; the badge, tooltip, label and recorded count keep the full number.
// The title's leading space is part of the expected text.
TEST(BadgeTexts, ClampCapAndWordTheCount) {
  struct Case {
    long long count;
    std::optional<long long> badge;
    const char* title;
    const char* tooltip;
    const char* label;
    long long recorded;
  };
  for (const auto& c : {
           Case{-3, std::nullopt, "", "Brevalo · 0 bekleyen işlem", "Brevalo, 0 bekleyen işlem", 0},
           Case{0, std::nullopt, "", "Brevalo · 0 bekleyen işlem", "Brevalo, 0 bekleyen işlem", 0},
           Case{7, 7, " 7", "Brevalo · 7 bekleyen işlem", "Brevalo, 7 bekleyen işlem", 7},
           Case{99, 99, " 99", "Brevalo · 99 bekleyen işlem", "Brevalo, 99 bekleyen işlem", 99},
           Case{100, 100, " 99+", "Brevalo · 100 bekleyen işlem", "Brevalo, 100 bekleyen işlem",
                100},
       }) {
    SCOPED_TRACE(c.count);
    auto t = badgeTexts(c.count);
    EXPECT_EQ(t.badge, c.badge);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.tooltip, c.tooltip);
    EXPECT_EQ(t.accessibleLabel, c.label);
    EXPECT_EQ(t.count, c.recorded);
  }
}

// Entries keep their order and are never dropped: a service that is missing or not a string, like
// the 5 here, becomes an empty string. The first field of each notification does not appear in the
// result.
TEST(DeliveredSnapshot, IsAListOfServiceAndSound) {
  EXPECT_EQ(deliveredSnapshot({}), Json::array());
  EXPECT_EQ(deliveredSnapshot({{"a", {{"service", "paket"}}, true},
                               {"b", {{"service", 5}}, false},
                               {"c", Json::object(), false}}),
            (Json{{{"service", "paket"}, {"has_sound", true}},
                  {{"service", ""}, {"has_sound", false}},
                  {{"service", ""}, {"has_sound", false}}}));
}

// Each of the five names gets a line even when nothing is stored. Fields come out sorted by key,
// false prints as 0, and a stored value that is not an object leaves its line blank. The
// local_test record is not among the five, so it must not appear.
TEST(StatusReport, ListsFiveRecordsWithSortedPlainValues) {
  test::FakePreferences prefs;
  EXPECT_EQ(notificationStatusReport(prefs),
            "notification_permission: \napns_registered: \npush_binding_response: \n"
            "push_bound: \nnotification_count: ");
  prefs.values["diagnostic_notification_permission"] = {
      {"granted", false}, {"error", ""}, {"event", "notification_permission"}, {"at", "T"}};
  prefs.values["diagnostic_notification_count"] = {
      {"count", 3}, {"event", "notification_count"}, {"at", "T"}};
  prefs.values["diagnostic_push_bound"] = "not a record";
  prefs.values["diagnostic_local_test"] = {{"error", "x"}};
  EXPECT_EQ(notificationStatusReport(prefs),
            "notification_permission: at=T, error=, event=notification_permission, granted=0\n"
            "apns_registered: \npush_binding_response: \npush_bound: \n"
            "notification_count: at=T, count=3, event=notification_count");
}

// Surrounds the property list with binary bytes, as in a signed profile. The prefix ends in a
// cut-off "<?xm" that must not be taken for the start of the XML. Explicit lengths are needed
// because both parts contain zero bytes.
std::string profile(const std::string& plist) {
  std::string bytes("\x30\x82\x0b\x00\xff\xfe\x80 binary <?xm", 19);
  return bytes + plist + std::string("\x00\x01\xa0\xff trailing", 14);
}

// `value` is a whole XML element, so cases can vary its type as well as its text.
std::string entitlements(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>Name</key><string>Brevalo</string><key>Entitlements</key><dict>"
         "<key>com.apple.developer.aps-environment</key>" +
         value + "</dict></dict></plist>";
}

// The entitlement beside arrays nested `depth` deep: with the property
// list's own elements, its elements nest `depth` + 2 deep.
std::string nestedBeside(const std::string& value, int depth) {
  std::string xml = entitlements(value);
  std::string arrays;
  // An opening and a closing tag together take 7 + 8 = 15 characters.
  arrays.reserve(depth * 15);
  for (int i = 0; i < depth; ++i) arrays += "<array>";
  for (int i = 0; i < depth; ++i) arrays += "</array>";
  // The last match is the end of the outer dictionary, so the arrays sit beside Entitlements and
  // not inside it.
  return xml.insert(xml.rfind("</dict></plist>"), "<key>Deep</key>" + arrays);
}

// Production is the answer for whatever is not exactly the string "development", including other
// case, added spaces, embedded zero bytes, other element types and unreadable input. Depth 62
// nests 64 elements and is still read; depth 63 nests 65 and is refused. With two property lists
// the first one decides.
TEST(PushEnvironment, OnlyTheExactDevelopmentEntitlementGivesSandbox) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  const std::string noEntitlements =
      "<?xml version=\"1.0\"?><plist><dict><key>Entitlements</key><array/></dict></plist>";
  for (const auto& [bytes, expected] : std::vector<Case>{
           {profile(entitlements("<string>development</string>")), "sandbox"},
           {profile(entitlements("<string>production</string>")), "production"},
           {profile(entitlements("<string>Development</string>")), "production"},
           {profile(entitlements("<string>development </string>")), "production"},
           {profile(entitlements("<integer>1</integer>")), "production"},
           {profile(entitlements("<true/>")), "production"},
           {profile(entitlements(std::string("<string>develop\0ment</string>", 29))), "production"},
           {profile(entitlements(std::string("<string>development\0</string>", 29))), "production"},
           {profile(noEntitlements), "production"},
           {profile(nestedBeside("<string>development</string>", 62)), "sandbox"},
           {profile(nestedBeside("<string>development</string>", 63)), "production"},
           // libplist would exhaust the stack building or freeing this one.
           {profile(nestedBeside("<string>development</string>", 300000)), "production"},
           {"", "production"},
           {"no markers at all", "production"},
           {"</plist> then <?xml version=\"1.0\"?><plist><dict/></plist>", "production"},
           {profile(entitlements("<string>development</string>") +
                    entitlements("<string>production</string>")),
            "sandbox"},
           {profile(entitlements("<string>production</string>") +
                    entitlements("<string>development</string>")),
            "production"},
           {profile("<?xml version=\"1.0\"?><plist><dict><key>broken</plist>"), "production"},
       }) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(pushEnvironmentFromProfile(bytes), expected);
  }
}

}  // namespace
}  // namespace brevalo
