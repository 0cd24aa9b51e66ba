/*
 * Pins the nesting limit for JSON text: parseJson gives a discarded value for anything deeper than
 * kJsonDepthLimit, and jsonObject then gives no object.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "account/requests.h"

namespace brevalo {
namespace {

// nested(2) gives [[1]]; levels inside `inner` come on top.
std::string nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Objects count as levels too. The mixed case has kJsonDepthLimit arrays plus an object outside
// and one inside, two too many, while an object around kJsonDepthLimit - 1 arrays sits exactly at
// the limit.
TEST(JsonText, NestingBeyondTheLimitIsMalformedWhateverTheBrackets) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"at the limit", nested(kJsonDepthLimit), true},
      {"one level deeper", nested(kJsonDepthLimit + 1), false},
      {"objects and arrays mixed", R"({"detail":)" + nested(kJsonDepthLimit, R"({"a":1})") + "}",
       false},
      {"100000 deep", nested(100000), false},
      {"100000 deep and unterminated", std::string(100000, '{'), false},
      {"brackets inside strings do not count", R"({"a":")" + std::string(200, '[') + R"(\"[{"})",
       true},
      {"an escaped backslash ends before the quote",
       R"({"a":"\\",)"
       R"("b":)" +
           nested(kJsonDepthLimit - 1) + "}",
       true},
      {"plain malformed text", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!parseJson(c.text).is_discarded(), c.parses);
  }
}

TEST(JsonText, ATooDeepAnswerIsNoAnswer) {
  // A sign-in error answer nested 100000 deep would crash whoever copies it.
  EXPECT_FALSE(jsonObject(R"({"detail":)" + nested(100000) + "}"));
  EXPECT_TRUE(jsonObject(R"({"detail":)" + nested(10) + "}"));
}

}  // namespace
}  // namespace brevalo
