/*
 * Checks how a window's size is chosen and how its stored placement is read back. fitWindowSize
 * shrinks the wanted size until the window and its frame fit the work area, but not below the
 * minimum. windowPlacementFrom turns stored JSON into a placement, or into nothing when the size
 * is unusable.
 */
#include "common/window_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevalo {
namespace {

constexpr WindowSize kDesigned{1280, 768};
constexpr WindowSize kMinimum{850, 650};
constexpr WindowSize kTitleBar{0, 48};

TEST(WindowSize, TheFirstWindowAndItsFrameFitTheWorkArea) {
  struct Case {
    const char* name;
    WindowSize wanted, area, frame, expected;
  };
  // The limit for each side is the work area less the frame: 800 - 48 = 752 and 770 - 48 = 722.
  // The minimum wins over that limit, so an 800x600 area still gives 850x650. An area of 0x0 sets
  // no limit, and a negative frame must not add room.
  const std::vector<Case> cases = {
      {"a large screen keeps the designed size", kDesigned, {1920, 1080}, kTitleBar, kDesigned},
      {"1280x800: the title bar would push the bottom off",
       kDesigned,
       {1280, 800},
       kTitleBar,
       {1280, 752}},
      {"a panel narrows the work area", kDesigned, {1240, 770}, kTitleBar, {1240, 722}},
      {"exactly enough room", kDesigned, {1280, 816}, kTitleBar, kDesigned},
      {"smaller than the minimum: the minimum", kDesigned, {800, 600}, kTitleBar, kMinimum},
      {"the work area not known", kDesigned, {0, 0}, kTitleBar, kDesigned},
      {"a size the user gave, larger than this screen",
       {2400, 1300},
       {1366, 768},
       kTitleBar,
       {1366, 720}},
      {"a stored size below the minimum", {300, 200}, {1920, 1080}, kTitleBar, kMinimum},
      {"a frame reported negative counts as none", kDesigned, {1280, 768}, {-10, -10}, kDesigned},
  };
  for (const auto& c : cases) {
    WindowSize got = fitWindowSize(c.wanted, kMinimum, c.area, c.frame);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << got.width << "x" << got.height;
  }
}

TEST(WindowSize, OnlyAPlausibleStoredPlacementIsRead) {
  struct Case {
    const char* name;
    std::optional<Json> stored;
    std::optional<WindowPlacement> expected;
  };
  // Both sides must be positive whole numbers of a plausible size; one bad side discards the
  // placement, with no rounding of 900.5. A missing or mistyped maximized flag only counts as
  // false. 1LL << 40 does not fit in 32 bits, so it also catches a narrowing conversion made
  // before the range check.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt},
      {"what the program writes", windowPlacementJson({{1100, 700}, true}),
       WindowPlacement{{1100, 700}, true}},
      {"no maximized flag", Json{{"width", 900}, {"height", 660}},
       WindowPlacement{{900, 660}, false}},
      {"not an object", Json::array({1100, 700}), std::nullopt},
      {"a side missing", Json{{"width", 900}}, std::nullopt},
      {"a side as text", Json{{"width", "900"}, {"height", 660}}, std::nullopt},
      {"a fraction", Json{{"width", 900.5}, {"height", 660}}, std::nullopt},
      {"zero", Json{{"width", 0}, {"height", 660}}, std::nullopt},
      {"negative", Json{{"width", 900}, {"height", -1}}, std::nullopt},
      {"beyond any screen", Json{{"width", 900}, {"height", 1LL << 40}}, std::nullopt},
      {"maximized not a flag", Json{{"width", 900}, {"height", 660}, {"maximized", "yes"}},
       WindowPlacement{{900, 660}, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowPlacementFrom(c.stored), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace brevalo
