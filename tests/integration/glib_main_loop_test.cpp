// The repeating timer of the GLib main loop ends with its handle.

#include "platform/gtk/glib_main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "main_loop_wait.h"

namespace brevalo::test {
namespace {

using namespace std::chrono_literals;

// Set when the tick's own copy of its captures is destroyed.
class Release {
 public:
  explicit Release(bool* released) : released_(released) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release() { *released_ = true; }

 private:
  bool* released_;
};

TEST(GlibMainLoopTimer, RepeatsUntilItsHandleGoesAndThenReleasesTheTick) {
  gtk::GlibMainLoop loop;
  int ticks = 0;
  bool released = false;
  auto probe = std::make_shared<Release>(&released);
  auto timer = loop.repeat(1ms, [&ticks, probe] { ++ticks; });
  probe.reset();
  ASSERT_TRUE(runMainLoopUntil([&] { return ticks >= 2; }));
  EXPECT_FALSE(released);
  // The source is gone from the context once its tick is released: GLib
  // drops a source's callback only when the source is destroyed.
  timer.reset();
  EXPECT_TRUE(released);
}

// Read from outside the tick's captures, which may be gone by then.
bool tickReleased = false;
bool releasedWhileTicking = false;
int endingTicks = 0;

TEST(GlibMainLoopTimer, ATickMayEndItsOwnTimer) {
  gtk::GlibMainLoop loop;
  static std::unique_ptr<RepeatingTimer> timer;
  auto probe = std::make_shared<Release>(&tickReleased);
  timer = loop.repeat(1ms, [probe] {
    ++endingTicks;
    timer.reset();
    releasedWhileTicking = tickReleased;
  });
  probe.reset();
  ASSERT_TRUE(runMainLoopUntil([] { return endingTicks > 0; }));
  EXPECT_FALSE(releasedWhileTicking);  // kept until the tick had returned
  EXPECT_TRUE(tickReleased);
}

}  // namespace
}  // namespace brevalo::test
