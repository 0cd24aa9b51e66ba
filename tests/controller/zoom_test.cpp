#include "shell/zoom.h"

#include "fixture.h"

namespace brevalo::test {
namespace {

TEST(ZoomSteps, StepLikeABrowserAndStopAtTheEnds) {
  struct Case {
    int from;
    ZoomChange change;
    int to;
  };
  const Case cases[] = {
      {100, ZoomChange::in, 110},
      {110, ZoomChange::in, 125},
      {250, ZoomChange::in, 300},
      {300, ZoomChange::in, 300},
      {100, ZoomChange::out, 90},
      {67, ZoomChange::out, 50},
      {50, ZoomChange::out, 50},
      {175, ZoomChange::reset, 100},
      {50, ZoomChange::reset, 100},
      // Between two steps (an edited file): the next step that way.
      {133, ZoomChange::in, 150},
      {133, ZoomChange::out, 125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << static_cast<int>(c.change));
    EXPECT_EQ(changedZoom(c.from, c.change), c.to);
  }
}

TEST(ZoomSteps, AStoredLevelOutsideTheRangeOrNotANumberIsTheDefault) {
  struct Case {
    std::optional<Json> stored;
    int level;
  };
  const Case cases[] = {
      {std::nullopt, 100}, {Json(150), 150},   {Json(124.6), 125},   {Json(49), 100},
      {Json(301), 100},    {Json("150"), 100}, {Json(nullptr), 100}, {Json::array(), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored->dump() : "none");
    EXPECT_EQ(zoomFromStored(c.stored), c.level);
  }
}

// The level of the page shown changes, is kept in the preferences under its
// service (or the local pages' own key), and comes back with the service.
TEST_F(ControllerTest, ZoomIsKeptPerServiceAndForTheLocalPagesApart) {
  launch();
  ASSERT_TRUE(fake.home().visible);
  app.perform(Action::zoomIn);
  app.perform(Action::zoomIn);
  EXPECT_EQ(fake.home().zoom, 125);
  EXPECT_EQ(fake.preferences.stored.at("homeZoom"), 125);
  EXPECT_EQ(fake.web().zoom, 100);

  app.service = "kafe";
  app.loadServicePage(origin() + "/ws/kafe");
  EXPECT_EQ(fake.web().zoom, 100);
  app.perform(Action::zoomOut);
  EXPECT_EQ(fake.web().zoom, 90);
  EXPECT_EQ(fake.preferences.stored.at("serviceZoom"), (Json{{"kafe", 90}}));

  // Another service's pages show at their own level, and back again.
  app.service = "firin";
  app.loadServicePage(origin() + "/ws/firin");
  EXPECT_EQ(fake.web().zoom, 100);
  app.perform(Action::zoomIn);
  app.service = "kafe";
  app.loadServicePage(origin() + "/ws/kafe");
  EXPECT_EQ(fake.web().zoom, 90);
  EXPECT_EQ(fake.preferences.stored.at("serviceZoom"), (Json{{"kafe", 90}, {"firin", 110}}));
  EXPECT_EQ(fake.home().zoom, 125);

  // Actual size forgets the level.
  app.perform(Action::zoomReset);
  EXPECT_EQ(fake.web().zoom, 100);
  EXPECT_EQ(fake.preferences.stored.at("serviceZoom"), (Json{{"firin", 110}}));

  // With the status panel over both pages, nothing zooms.
  app.showStatusPanel("…", false);
  app.perform(Action::zoomIn);
  EXPECT_EQ(fake.web().zoom, 100);
  EXPECT_EQ(fake.home().zoom, 125);
}

TEST_F(ControllerTest, ZoomLevelsComeBackAfterARestart) {
  fake.preferences.values["homeZoom"] = 80;
  fake.preferences.values["serviceZoom"] = Json{{"kafe", 150}, {"bozuk", "x"}};
  launch();
  EXPECT_EQ(fake.home().zoom, 80);
  app.service = "kafe";
  app.loadServicePage(origin() + "/ws/kafe");
  EXPECT_EQ(fake.web().zoom, 150);
  app.service = "bozuk";
  app.loadServicePage(origin() + "/ws/bozuk");
  EXPECT_EQ(fake.web().zoom, 100);
}

}  // namespace
}  // namespace brevalo::test
