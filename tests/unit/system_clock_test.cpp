/*
 * Checks the text form of generated UUIDs, including the fixed version digit 4 and the variant
 * digit, and that two calls on one clock give different values.
 */
#include "platform/posix/system_clock.h"

#include <gtest/gtest.h>

#include <regex>

namespace brevalo {
namespace {

TEST(SystemClockTest, NewUuidIsRandomUpperCaseText) {
  SystemClock clock;
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::string first = clock.newUuid();
  const std::string second = clock.newUuid();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace brevalo
