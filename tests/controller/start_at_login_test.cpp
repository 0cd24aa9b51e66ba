// Starting at login: the autostart entry and the launch that leaves the
// window hidden.

#include "shell/start_at_login.h"

#include <algorithm>

#include "fixture.h"

namespace brevalo::test {
namespace {

TEST(AutostartEntry, StartsTheProgramWhereItIsInTheBackground) {
  struct Case {
    std::string executable;
    std::optional<std::string> exec;  // the Exec line; none = no entry
  };
  const Case cases[] = {
      {"/usr/bin/brevalo", R"(Exec="/usr/bin/brevalo" --background)"},
      {"/opt/my apps/brevalo", R"(Exec="/opt/my apps/brevalo" --background)"},
      // Quoting's reserved characters escaped, then backslashes and percent
      // signs once more for the entry's own syntax.
      {R"(/home/a"b/$x`y\z/100%/brevalo)",
       R"(Exec="/home/a\\"b/\\$x\\`y\\\\z/100%%/brevalo" --background)"},
      {"brevalo", std::nullopt},
      {"", std::nullopt},
      {"/usr/bin/bre\nvalo", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    auto content = autostartEntryContent(c.executable);
    ASSERT_EQ(content.has_value(), c.exec.has_value());
    if (!content) continue;
    EXPECT_TRUE(content->starts_with("[Desktop Entry]\nType=Application\nName=Brevalo\n"));
    EXPECT_NE(content->find("\n" + *c.exec + "\n"), std::string::npos) << *content;
    EXPECT_NE(content->find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos);
    // One line per key: nothing in the path starts a line of its own.
    EXPECT_EQ(std::count(content->begin(), content->end(), '\n'), 8);
  }
}

TEST_F(ControllerTest, TheCheckItemWritesAndRemovesTheEntry) {
  launch();
  for (bool statusMenu : {false, true})
    EXPECT_EQ(fake.ui.menuEntry(Action::toggleStartAtLogin, statusMenu)->checked, false);

  app.perform(Action::toggleStartAtLogin);
  ASSERT_TRUE(fake.desktop.autostart);
  EXPECT_NE(fake.desktop.autostart->find("Exec=\"/opt/brevalo/bin/brevalo\" --background"),
            std::string::npos);
  for (bool statusMenu : {false, true})
    EXPECT_EQ(fake.ui.menuEntry(Action::toggleStartAtLogin, statusMenu)->checked, true);

  app.perform(Action::toggleStartAtLogin);
  EXPECT_FALSE(fake.desktop.autostart);
  EXPECT_EQ(fake.ui.menuEntry(Action::toggleStartAtLogin)->checked, false);

  // A write the desktop refuses leaves the mark off.
  fake.desktop.autostartFails = true;
  app.perform(Action::toggleStartAtLogin);
  EXPECT_EQ(fake.ui.menuEntry(Action::toggleStartAtLogin)->checked, false);
}

// An entry an earlier run wrote names where the program was then.
TEST_F(ControllerTest, AnEntryFromAnotherLocationFollowsTheProgram) {
  fake.desktop.autostart = *autostartEntryContent("/usr/local/bin/brevalo");
  launch();
  EXPECT_EQ(fake.desktop.autostart, autostartEntryContent("/opt/brevalo/bin/brevalo"));
  EXPECT_EQ(fake.ui.menuEntry(Action::toggleStartAtLogin)->checked, true);
}

// Started at login the window stays hidden, and everything else runs: the
// home page or the resume, the status item, the tick.
TEST_F(ControllerTest, ABackgroundLaunchLeavesTheWindowHiddenAndRunsTheRest) {
  app.startHidden = true;
  launch();
  EXPECT_EQ(fake.window().presented, 0);
  EXPECT_TRUE(fake.home().visible);
  EXPECT_TRUE(fake.ui.status);
  EXPECT_TRUE(app.timer);
  // Opened from the status item, it shows as after a close.
  app.perform(Action::restore);
  EXPECT_EQ(fake.window().presented, 1);
}

}  // namespace
}  // namespace brevalo::test
