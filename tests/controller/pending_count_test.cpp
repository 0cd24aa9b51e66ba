// The pending count handed to the desktop for other programs to show.

#include "fixture.h"

namespace brevalo::test {
namespace {

using Json = nlohmann::json;

class PendingCountTest : public ControllerTest {
 protected:
  // The session must be saved before the navigation ends: finishing the service's page then leaves
  // a feed request open, which the tests answer without a tick first.
  void SetUp() override {
    launch();
    saveSession("esya", "tok-e", origin() + "/musteri-hesabim?service=esya");
    app.service = "esya";
    app.webViewDidFinishNavigation(WebViewId::web, origin() + "/musteri-hesabim?service=esya");
    fake.loop.drain();
  }
  void tick() {
    fake.loop.fireTimers();
    fake.loop.drain();
  }
  // Answers the newest feed request, so one must already be sent; back() on an empty list is
  // undefined.
  void answerFeed(const Json& items) {
    fake.http.answer(fake.http.to("customer-notifications?service=esya").back(),
                     HttpResponse{200, {}, Json{{"notifications", items}}.dump()});
    fake.loop.drain();
  }
  const std::vector<PendingCount>& published() const { return fake.ui.published; }
};

TEST_F(PendingCountTest, EveryChangeIsPublishedOnceAndAnUnchangedTickNotAtAll) {
  ASSERT_FALSE(published().empty());
  EXPECT_EQ(published().front(), (PendingCount{0, "all", false}));
  EXPECT_EQ(published().back(), (PendingCount{0, "esya", false}));

  answerFeed({{{"id", 1}}, {{"id", 2}}});
  EXPECT_EQ(published().back(), (PendingCount{2, "esya", true}));
  // Three more polls return the same two ids. The size must stay as it is, so publishing depends
  // on a changed value and not on an answer arriving.
  auto before = published().size();
  for (int i = 0; i < 3; ++i) {
    tick();
    answerFeed({{{"id", 1}}, {{"id", 2}}});
  }
  EXPECT_EQ(published().size(), before);

  app.perform(Action::openNotices);
  fake.loop.drain();
  fake.http.answer(fake.http.to("/read").back(), HttpResponse{200, {}, ""});
  fake.loop.drain();
  EXPECT_EQ(published().back(), (PendingCount{0, "esya", false}));
  // Exactly one more entry: opening the notices and the answer to the read request together
  // publish a single drop from 2 to 0.
  EXPECT_EQ(published().size(), before + 1);

  tick();
  answerFeed({{{"id", 3}}});
  EXPECT_EQ(published().back(), (PendingCount{1, "esya", true}));
}

// Logging out and choosing another service reach the desktop at once, not
// at the next tick.
TEST_F(PendingCountTest, LeavingTheServiceIsPublished) {
  answerFeed({{{"id", 1}}});
  app.performLogout();
  fake.loop.drain();
  EXPECT_EQ(published().back(), (PendingCount{0, "esya", false}));

  app.chooseService("evcil");
  // Checked without draining the loop, so chooseService itself must publish. The count stays 0;
  // the changed service name alone makes it a new value.
  EXPECT_EQ(published().back(), (PendingCount{0, "evcil", false}));
}

}  // namespace
}  // namespace brevalo::test
