// The desktop notification center against a notification server on a private
// session bus. These tests own or use org.freedesktop.Notifications, so they
// only run on the bus set up by tests/integration/with_notifications.sh and
// skip everywhere else:
//
//   with_notifications.sh --without-server integration_tests
//       --gtest_filter='NotificationCenterOnFakeServer.*:NotificationCenterWithoutServer.*'
//   with_notifications.sh integration_tests --gtest_filter='NotificationCenterOnDaemon.*'
//
// On the bus without a server, the fake server below takes the name: it
// records what it is asked and sends the signals a user's click or an
// expiry would make a real server send.

#include "platform/gtk/notification_center.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fake_notification_server.h"
#include "fakes/fake_platform.h"
#include "main_loop_wait.h"
#include "platform/gtk/glib_main_loop.h"
#include "platform/gtk/push_registrar.h"

namespace {

using brevalo::DeliveredNotification;
using brevalo::Json;
using brevalo::NotificationRequest;
using brevalo::NotificationSettings;
using brevalo::gtk::DesktopNotificationCenter;
using brevalo::gtk::GlibMainLoop;
using brevalo::test::FakeNotificationServer;
using brevalo::test::runMainLoopUntil;

// Compared with starts_with. What follows it in an error is the reason, and the tests look there
// for the bus name they expected to find.
constexpr char kNotFound[] = "Bildirim sunucusu bulunamadı: ";

// What with_notifications.sh says the bus offers: "daemon" or "absent".
bool busOffers(const std::string& kind) {
  // The null check comes first because comparing a std::string with a null pointer is undefined.
  // The address is asked for too, so a marker variable set without a session bus still makes the
  // tests skip.
  const char* offered = std::getenv("BREVALO_NOTIFICATION_SERVER");
  return offered && kind == offered && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

// Title, body and path are fixed, so two requests differ just in identifier, service and sound.
// The identifier is not part of the user info, which lets tests write request("",
// "evcil").userInfo for the payload they expect.
NotificationRequest request(const std::string& identifier, const std::string& service,
                            const std::string& sound = "") {
  return {identifier, "Brevalo bildirim testi", "Mac bildirim ve ses kontrolü", sound,
          Json{{"service", service}, {"path", "/"}}};
}

// The delivered list in a form that compares and prints well.
using Listed = std::vector<std::tuple<std::string, std::string, bool>>;
// The user info is turned into its dumped text, so an expected value must be built with the same
// dump() call to compare equal. Order is kept, which lets a test check the order of the list as
// well as its entries.
Listed listed(const std::vector<DeliveredNotification>& list) {
  Listed out;
  for (const auto& n : list) out.emplace_back(n.identifier, n.userInfo.dump(), n.hasSound);
  return out;
}

// The center with its hooks recording what it calls, and synchronous
// wrappers that wait (bounded) for its answers.
struct Center {
  // The loop and the store come before the center because its initializer takes both. Members are
  // destroyed in reverse order, so both also outlive it.
  GlibMainLoop loop;
  brevalo::test::FakePreferences store;  // stands for the preferences file
  DesktopNotificationCenter center{loop, &store};
  // The hooks read active and options when they are called, so a test can change them between two
  // adds without building a new center.
  bool active = false;
  int options = 0;
  std::vector<std::pair<std::string, bool>> asked;  // presentationOptions calls
  std::vector<std::string> opened;                  // onOpen user infos
  std::vector<std::string> tokens;                  // onOpen activation tokens

  // `kept`: the preferences an earlier run left behind.
  explicit Center(std::map<std::string, Json> kept = {}) {
    // The center member is already constructed when this body runs. The kept values are therefore
    // there for whatever it reads later, but a read made inside its constructor would find the
    // store empty.
    store.values = std::move(kept);
    center.isAppActive = [this] { return active; };
    center.presentationOptions = [this](const Json& userInfo, bool hasSound) {
      asked.emplace_back(userInfo.dump(), hasSound);
      return options;
    };
    // Both lists grow together, so entry i of each belongs to the same click until a test clears
    // one of them.
    center.onOpen = [this](const Json& userInfo, const std::string& token) {
      opened.push_back(userInfo.dump());
      tokens.push_back(token);
    };
  }

  // Returns the center's error text, where an empty string means success. A wait that runs out
  // gives "<no answer>" instead, so a missing answer cannot pass for a success.
  std::string add(const NotificationRequest& r) {
    // Optional, because the empty string is itself an answer: has_value() tells that the callback
    // ran, whatever it said.
    std::optional<std::string> error;
    center.add(r, [&](std::string e) { error = std::move(e); });
    EXPECT_TRUE(runMainLoopUntil([&] { return error.has_value(); })) << "add did not answer";
    return error.value_or("<no answer>");
  }
  // A wait that runs out also returns an empty list, so a test expecting an empty list relies on
  // the EXPECT_TRUE here to fail in that case.
  Listed delivered() {
    std::optional<Listed> list;
    center.delivered([&](std::vector<DeliveredNotification> l) { list = listed(l); });
    EXPECT_TRUE(runMainLoopUntil([&] { return list.has_value(); })) << "delivered did not answer";
    return list.value_or(Listed{});
  }
  std::pair<bool, std::string> authorization() {
    std::optional<std::pair<bool, std::string>> answer;
    center.requestAuthorization([&](bool granted, std::string e) { answer.emplace(granted, e); });
    EXPECT_TRUE(runMainLoopUntil([&] { return answer.has_value(); })) << "no authorization";
    return answer.value_or(std::pair{false, "<no answer>"});
  }
  // Flattens the answer in the order authorization, alert, sound, badge, center. No answer gives a
  // vector with no elements, which cannot equal the five numbers a test expects.
  std::vector<long long> settings() {
    std::optional<NotificationSettings> s;
    center.settings([&](NotificationSettings answer) { s = answer; });
    EXPECT_TRUE(runMainLoopUntil([&] { return s.has_value(); })) << "settings did not answer";
    if (!s) return {};
    return {s->authorization, s->alert, s->sound, s->badge, s->center};
  }
};

// Each test gets a fresh fake server and then a fresh center. Tests that need another server call
// startServer again, with or without keeping the center.
class NotificationCenterOnFakeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so no test
    // meets the null server and center.
    if (!busOffers("absent")) GTEST_SKIP() << "needs with_notifications.sh --without-server";
    startServer({"actions", "body", "sound", "persistence"});
    center = std::make_unique<Center>();
  }
  void startServer(std::vector<std::string> capabilities) {
    // The old server has to go before the new one is built. Assigning the result of make_unique
    // directly would construct the second while the first still held the bus name.
    server.reset();
    server = std::make_unique<FakeNotificationServer>(std::move(capabilities));
    ASSERT_TRUE(server->owned()) << "could not take org.freedesktop.Notifications";
  }
  // A call through the server: its answer comes after every signal the
  // server sent before it.
  void settle() { center->authorization(); }

  // Declared before the center, so at teardown the center is destroyed first, while the server is
  // still there.
  std::unique_ptr<FakeNotificationServer> server;
  std::unique_ptr<Center> center;
};

// The server's record is checked first, then the center's own list. Hints are compared as printed
// text, so a boolean appears as "true" or "false".
TEST_F(NotificationCenterOnFakeServer, ShowsEachAddedNotificationAndListsThemInOrder) {
  const auto withSound = request("first", "paket", "/usr/share/brevalo/kestrin_standard.wav");
  const auto silent = request("second", "esya");
  EXPECT_EQ(center->add(withSound), "");
  EXPECT_EQ(center->add(silent), "");

  ASSERT_EQ(server->shown.size(), 2u);
  const auto& first = server->shown[0];
  EXPECT_EQ(first.app, "Brevalo");
  EXPECT_EQ(first.icon, "com.brevalo.Brevalo");
  EXPECT_EQ(first.summary, withSound.title);
  EXPECT_EQ(first.body, withSound.body);
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Aç"}));
  EXPECT_EQ(first.hints.at("sound-file"), withSound.soundPath);
  EXPECT_EQ(first.hints.at("suppress-sound"), "false");
  EXPECT_EQ(first.hints.at("desktop-entry"), "com.brevalo.Brevalo");
  const auto& second = server->shown[1];
  // A silent request needs both: no sound file to play, and suppress-sound set so that the server
  // does not add a sound of its own.
  EXPECT_FALSE(second.hints.contains("sound-file"));
  EXPECT_EQ(second.hints.at("suppress-sound"), "true");
  EXPECT_NE(first.id, second.id);

  EXPECT_EQ(center->delivered(), (Listed{{"first", withSound.userInfo.dump(), true},
                                         {"second", silent.userInfo.dump(), false}}));
}

TEST_F(NotificationCenterOnFakeServer, AddingAnIdentifierAgainReplacesTheShownOne) {
  EXPECT_EQ(center->add(request("same", "paket")), "");
  EXPECT_EQ(center->add(request("same", "evcil")), "");
  ASSERT_EQ(server->shown.size(), 2u);
  // shown records requests, not what is on screen, so a replacement counts as a second entry. What
  // makes it a replacement is that it carries the id the first one was given.
  EXPECT_EQ(server->shown[1].replaces, server->shown[0].id);
  EXPECT_EQ(center->delivered(), (Listed{{"same", request("", "evcil").userInfo.dump(), false}}));
}

// Two added at once (an alert about new notices right after the one before
// it): the server only ever shows the later.
TEST_F(NotificationCenterOnFakeServer, AnIdentifierAddedAgainBeforeItWasShownShowsOnlyTheLater) {
  std::optional<std::string> first;
  // Added without running the main loop, so the second add for the same identifier is made before
  // this one can be answered.
  center->center.add(request("same", "paket"), [&](std::string e) { first = e; });
  EXPECT_EQ(center->add(request("same", "evcil")), "");
  ASSERT_TRUE(runMainLoopUntil([&] { return first.has_value(); }));
  // The earlier request still gets its answer, and being overtaken is not an error. A caller
  // waiting on each add is not left hanging.
  EXPECT_EQ(*first, "");
  // One more round trip before counting, so that a request for the earlier notification, had one
  // been sent, would be in the record.
  settle();
  ASSERT_EQ(server->shown.size(), 1u);
  EXPECT_EQ(center->delivered(), (Listed{{"same", request("", "evcil").userInfo.dump(), false}}));
}

TEST_F(NotificationCenterOnFakeServer, RemovedNotificationsAreClosedAndForgotten) {
  EXPECT_EQ(center->add(request("a", "paket")), "");
  EXPECT_EQ(center->add(request("b", "esya")), "");
  // The unknown identifier must be passed over: below, the server has received a single close
  // request, with the id of "a".
  center->center.remove({"a", "never-added"});
  EXPECT_EQ(center->delivered(), (Listed{{"b", request("", "esya").userInfo.dump(), false}}));
  settle();
  EXPECT_EQ(server->closeRequests, std::vector<guint32>{server->shown[0].id});
}

TEST_F(NotificationCenterOnFakeServer, RemovedBeforeItWasSentIsNeverShown) {
  std::optional<std::string> error;
  center->center.add(request("early", "paket"), [&](std::string e) { error = e; });
  // The main loop does not run between add and remove, so the removal overtakes the request. The
  // add is still answered, with an empty error, though nothing was shown.
  center->center.remove({"early"});
  ASSERT_TRUE(runMainLoopUntil([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "");
  settle();
  EXPECT_TRUE(server->shown.empty());
  EXPECT_EQ(center->delivered(), Listed{});
}

TEST_F(NotificationCenterOnFakeServer, RemovedWhileTheServerShowsItIsClosedOnceNumbered) {
  std::optional<std::string> error;
  center->center.add(request("racing", "paket"), [&](std::string e) { error = e; });
  // Waits for the server's record and not for the answer to add, so the removal can fall after the
  // server showed the notification but before the center has learned its id. Closing needs that
  // id, so the close request can follow only later.
  ASSERT_TRUE(runMainLoopUntil([&] { return !server->shown.empty(); }));
  center->center.remove({"racing"});
  ASSERT_TRUE(runMainLoopUntil([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "");
  settle();
  EXPECT_EQ(server->closeRequests, std::vector<guint32>{server->shown[0].id});
  EXPECT_EQ(center->delivered(), Listed{});
}

TEST_F(NotificationCenterOnFakeServer, ANotificationTheServerClosedIsNoLongerListed) {
  EXPECT_EQ(center->add(request("expired", "paket")), "");
  EXPECT_EQ(center->add(request("kept", "esya")), "");
  // Closes the first of the two, so the list below shows that the signal is matched by id and does
  // not clear the rest.
  server->emitClosed(server->shown[0].id, 1);
  settle();
  EXPECT_EQ(center->delivered(), (Listed{{"kept", request("", "esya").userInfo.dump(), false}}));
}

TEST_F(NotificationCenterOnFakeServer, OnlyTheDefaultActionOfOurNotificationOpensIt) {
  EXPECT_EQ(center->add(request("clicked", "paket")), "");
  const auto id = server->shown[0].id;
  // Three signals, one opening: the first has our id but another action, the second the default
  // action but an id that was never given out, and the third matches on both. The list compared
  // below must hold exactly one entry.
  server->emitAction(id, "other");
  server->emitAction(id + 100, "default");
  server->emitAction(id, "default");
  settle();
  EXPECT_EQ(center->opened, std::vector<std::string>{request("", "paket").userInfo.dump()});
}

TEST_F(NotificationCenterOnFakeServer, AClickSentByAnotherConnectionIsIgnored) {
  EXPECT_EQ(center->add(request("clicked", "paket")), "");
  const auto id = server->shown[0].id;
  // Another program on the bus sends the click straight to us, naming the
  // notification interface; only the server's own connection may.
  auto spoofer = brevalo::test::privateSessionConnection();
  ASSERT_TRUE(spoofer);
  // g_bus_get_sync returns the process's shared session connection, whose unique name is the
  // address for a signal sent to this process alone.
  auto ours = brevalo::gtk::adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  // Two passes: the first sends the signal to our unique name, the second, with a null
  // destination, broadcasts it to whoever subscribed. A check on the sender has to hold for both.
  for (const char* destination : std::initializer_list<const char*>{
           g_dbus_connection_get_unique_name(ours.get()), (const char*)nullptr})
    g_dbus_connection_emit_signal(spoofer.get(), destination, brevalo::test::kNotificationsPath,
                                  brevalo::test::kNotificationsName, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
  // Pushes the signals out before settle(). The two connections are not ordered with each other,
  // so without the flush the round trip could finish first and the test would pass without having
  // tried anything.
  g_dbus_connection_flush_sync(spoofer.get(), nullptr, nullptr);
  settle();
  EXPECT_TRUE(center->opened.empty());
  // The same signal from the server's own connection does open it, which shows that the silence
  // above was a refusal and not a missing subscription.
  server->emitAction(id, "default");
  settle();
  EXPECT_EQ(center->opened.size(), 1u);
}

TEST_F(NotificationCenterOnFakeServer, TheActivationTokenSentBeforeTheClickGoesWithIt) {
  EXPECT_EQ(center->add(request("clicked", "paket")), "");
  EXPECT_EQ(center->add(request("other", "esya")), "");
  const auto id = server->shown[0].id;
  const auto otherId = server->shown[1].id;
  const struct {
    const char* name;
    // The second case also shows that the first case's token is not kept: with no new token sent,
    // the same notification's next click must arrive with an empty one.
    guint32 tokenFor;  // 0: no token sent
    const char* expected;
  } cases[] = {
      {"token for the clicked notification", id, "wayland-token-1"},
      {"no token", 0, ""},
      {"token for another notification", otherId, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the comparison below also proves that there was exactly one click.
    center->tokens.clear();
    if (c.tokenFor) server->emitActivationToken(c.tokenFor, "wayland-token-1");
    server->emitAction(id, "default");
    settle();
    EXPECT_EQ(center->tokens, std::vector<std::string>{c.expected});
  }
  // A token is used for one click only.
  server->emitActivationToken(id, "once");
  server->emitAction(id, "default");
  server->emitAction(id, "default");
  settle();
  // The first empty entry is left from the last case of the loop, since nothing was cleared after
  // it. The first of the two clicks here gets "once" and the second gets nothing.
  EXPECT_EQ(center->tokens, (std::vector<std::string>{"", "once", ""}));
}

TEST_F(NotificationCenterOnFakeServer, ATokenSentByAnotherConnectionIsIgnored) {
  EXPECT_EQ(center->add(request("clicked", "paket")), "");
  const auto id = server->shown[0].id;
  auto spoofer = brevalo::test::privateSessionConnection();
  ASSERT_TRUE(spoofer);
  auto ours = brevalo::gtk::adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  for (const char* destination : std::initializer_list<const char*>{
           g_dbus_connection_get_unique_name(ours.get()), (const char*)nullptr})
    g_dbus_connection_emit_signal(spoofer.get(), destination, brevalo::test::kNotificationsPath,
                                  brevalo::test::kNotificationsName, "ActivationToken",
                                  g_variant_new("(us)", id, "spoofed"), nullptr);
  g_dbus_connection_flush_sync(spoofer.get(), nullptr, nullptr);
  settle();
  // A genuine click, so that tokens gets an entry: the one empty string below shows that the click
  // came through and the foreign token did not.
  server->emitAction(id, "default");
  settle();
  EXPECT_EQ(center->tokens, std::vector<std::string>{""});
}

TEST_F(NotificationCenterOnFakeServer, ALaterRunOpensAndRemovesWhatAnEarlierRunShowed) {
  EXPECT_EQ(center->add(request("earlier", "paket")), "");
  const auto id = server->shown[0].id;
  // A copy, taken before the reset, because the store is destroyed together with the center. It
  // plays the part of the preferences file that outlives the program.
  auto kept = center->store.values;
  center.reset();  // the program ends; the server keeps showing the notification

  center = std::make_unique<Center>(kept);
  const Listed earlier{{"earlier", request("", "paket").userInfo.dump(), false}};
  // Asked repeatedly, because the earlier list need not be there at the first call: the new center
  // first has to learn which server is running.
  EXPECT_TRUE(runMainLoopUntil([&] { return center->delivered() == earlier; }));
  server->emitAction(id + 1, "default");  // a number that is not ours
  server->emitAction(id, "default");
  settle();
  EXPECT_EQ(center->opened, std::vector<std::string>{request("", "paket").userInfo.dump()});

  center->center.remove({"earlier"});
  settle();
  // The id was given out during the earlier run, so the later one can have it only from the kept
  // preferences.
  EXPECT_EQ(server->closeRequests, std::vector<guint32>{id});
  EXPECT_EQ(center->delivered(), Listed{});
  // Nothing is left for the run after this one either.
  center = std::make_unique<Center>(center->store.values);
  settle();
  EXPECT_EQ(center->delivered(), Listed{});
}

TEST_F(NotificationCenterOnFakeServer, WhatAnotherServerShowedIsForgotten) {
  EXPECT_EQ(center->add(request("earlier", "paket")), "");
  auto kept = center->store.values;
  // The center ends before the server is replaced, so it never sees the old server leave and the
  // kept list still holds the notification.
  center.reset();
  // The server starts again and numbers from 1 again: the old numbers now
  // name other programs' notifications.
  startServer({"actions", "body"});
  center = std::make_unique<Center>(kept);
  // Returns a copy of the entry as it is now, so each poll sees the latest write. at() throws if
  // the entry is absent, so the center must leave it in place when it forgets the old list.
  const auto stored = [&] { return center->store.values.at("shownNotifications"); };
  // Once the new server is known, the list kept is its own, and empty.
  EXPECT_TRUE(runMainLoopUntil(
      [&] { return stored()["server"] != kept.at("shownNotifications")["server"]; }));
  EXPECT_EQ(stored()["shown"], Json::array());
  EXPECT_EQ(center->delivered(), Listed{});
  // Id 1 is what the first server gave "earlier". Had the list been kept, this click on somebody
  // else's notification would open ours.
  server->emitAction(1, "default");
  settle();
  EXPECT_TRUE(center->opened.empty());
  // For the same reason no close request may go out: it would close whatever now bears the old id.
  center->center.remove({"earlier"});
  settle();
  EXPECT_TRUE(server->closeRequests.empty());
}

TEST_F(NotificationCenterOnFakeServer, AServerThatGoesAwayTakesItsNotificationsAlong) {
  EXPECT_EQ(center->add(request("gone", "paket")), "");
  server.reset();
  // Does two jobs: it checks the refusal, and it runs the main loop so that the loss of the server
  // can reach the center before the list is read.
  EXPECT_FALSE(center->authorization().first);
  EXPECT_EQ(center->delivered(), Listed{});
}

TEST_F(NotificationCenterOnFakeServer, InFrontOnlyWhatThePresentationOptionsAllowIsShown) {
  struct Case {
    const char* name;
    bool active;
    // A sum of flags, as the case names show: 1 is the badge, 17 is 16 for the banner plus 1, and
    // 19 adds 2 for the sound. A notification is shown in front when 16 is in the sum and sounds
    // when 2 is too.
    int options;
    bool shown;
    bool sound;
  };
  const Case cases[] = {
      {"not in front: shown with its sound", false, 0, true, true},
      {"in front, no options: not shown", true, 0, false, false},
      {"in front, badge only: not shown", true, 1, false, false},
      {"in front, banner and badge: shown silently", true, 17, true, false},
      {"in front, banner, badge and sound: shown with sound", true, 19, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    center->active = c.active;
    center->options = c.options;
    center->asked.clear();
    // The server's record grows from case to case, so each case is measured against the count
    // before it.
    const auto before = server->shown.size();
    const auto r = request(c.name, "paket", "/tmp/ses.wav");
    // Holding a notification back in front is not a failure: the add reports success in the cases
    // that show nothing too.
    EXPECT_EQ(center->add(r), "");
    if (c.active) {
      // In front, the options are asked for exactly once, with the user info and whether the
      // request has a sound. When the app is not in front they are not consulted, so the 0 of the
      // first case hides nothing.
      EXPECT_EQ(center->asked,
                (std::vector<std::pair<std::string, bool>>{{r.userInfo.dump(), true}}));
    } else {
      EXPECT_TRUE(center->asked.empty());
    }
    ASSERT_EQ(server->shown.size(), before + (c.shown ? 1 : 0));
    if (c.shown) {
      EXPECT_EQ(server->shown.back().hints.contains("sound-file"), c.sound);
    }
    const auto list = center->delivered();
    // The case name serves as the identifier, so the last entry tells whether this case was
    // listed. In the second case the list still ends with the first case's entry, the names
    // differ, and the result is false as expected.
    EXPECT_EQ(!list.empty() && std::get<0>(list.back()) == c.name, c.shown);
  }
}

TEST_F(NotificationCenterOnFakeServer, TheBodyIsEscapedForServersThatReadMarkup) {
  const struct {
    std::vector<std::string> capabilities;
    const char* body;
  } cases[] = {{{"body", "body-markup"}, "Tom &amp; Jerry &lt;3"}, {{"body"}, "Tom & Jerry <3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The center stays while the server under it is replaced, so it must go by the new server's
    // capabilities and not by those it met first. The new record starts empty, hence one entry in
    // both passes.
    startServer(c.capabilities);
    auto r = request("markup", "paket");
    r.body = "Tom & Jerry <3";
    EXPECT_EQ(center->add(r), "");
    ASSERT_EQ(server->shown.size(), 1u);
    EXPECT_EQ(server->shown[0].body, c.body);
  }
}

TEST_F(NotificationCenterOnFakeServer, SettingsFollowTheServersCapabilities) {
  const struct {
    std::vector<std::string> capabilities;
    // Between the two cases actions, sound and persistence go away, and the sound and center
    // settings fall from 2 to 1. Alert stays 2 and badge stays 0, and authorization is granted
    // both times.
    std::vector<long long> settings;  // authorization, alert, sound, badge, center
  } cases[] = {{{"actions", "body", "sound", "persistence"}, {2, 2, 2, 0, 2}},
               {{"body"}, {2, 2, 1, 0, 1}}};
  for (const auto& c : cases) {
    startServer(c.capabilities);
    EXPECT_EQ(center->settings(), c.settings);
    EXPECT_EQ(center->authorization(), (std::pair<bool, std::string>{true, ""}));
  }
}

TEST_F(NotificationCenterOnFakeServer, AnswersComeLaterNeverInsideTheCall) {
  // A set, because the order in which the four answers arrive is not part of the promise.
  std::set<std::string> answered;
  center->center.add(request("later", "paket"), [&](std::string) { answered.insert("add"); });
  center->center.delivered(
      [&](std::vector<DeliveredNotification>) { answered.insert("delivered"); });
  center->center.requestAuthorization([&](bool, std::string) { answered.insert("authorization"); });
  center->center.settings([&](NotificationSettings) { answered.insert("settings"); });
  // The main loop has not run since the calls, so an entry here could come only from a callback
  // run inside its own call.
  EXPECT_TRUE(answered.empty());
  const std::set<std::string> all{"add", "delivered", "authorization", "settings"};
  EXPECT_TRUE(runMainLoopUntil([&] { return answered == all; }));
}

// Uses the same bus as the fake server's tests but starts no server, so nobody owns the
// notification name while these run.
class NotificationCenterWithoutServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!busOffers("absent")) GTEST_SKIP() << "needs with_notifications.sh --without-server";
    center = std::make_unique<Center>();
  }
  std::unique_ptr<Center> center;
};

TEST_F(NotificationCenterWithoutServer, AddingFailsWithTheReasonWhetherShownOrNot) {
  // In front with options 0 the notification would be held back, and with a server that counts as
  // success. Without one the add must fail all the same, so that a missing server is not hidden by
  // the presentation options.
  for (const bool inFront : {false, true}) {
    SCOPED_TRACE(inFront ? "in front, not to be shown" : "not in front");
    center->active = inFront;
    center->options = 0;
    const auto error = center->add(request("nowhere", "paket", "/tmp/ses.wav"));
    EXPECT_TRUE(error.starts_with(kNotFound)) << error;
    EXPECT_NE(error.find("org.freedesktop.Notifications"), std::string::npos) << error;
    EXPECT_EQ(center->delivered(), Listed{});
  }
}

TEST_F(NotificationCenterWithoutServer, AuthorizationIsRefusedAndSettingsSayDenied) {
  const auto [granted, error] = center->authorization();
  EXPECT_FALSE(granted);
  EXPECT_TRUE(error.starts_with(kNotFound)) << error;
  // Here 1 stands where a full server gives 2, in authorization as well as in the rest; badge is 0
  // either way.
  EXPECT_EQ(center->settings(), (std::vector<long long>{1, 1, 1, 0, 1}));
  center->center.remove({"nothing"});
  EXPECT_EQ(center->delivered(), Listed{});
}

// Runs the same center against a real notification daemon, so it can check what the center reports
// but has no record of requests to look into.
class NotificationCenterOnDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!busOffers("daemon")) GTEST_SKIP() << "needs with_notifications.sh (notification-daemon)";
    center = std::make_unique<Center>();
  }
  std::unique_ptr<Center> center;
};

TEST_F(NotificationCenterOnDaemon, ShowsListsAndForgetsWhatTheDaemonCloses) {
  EXPECT_EQ(center->authorization(), (std::pair<bool, std::string>{true, ""}));
  // The same five numbers as for the fake server with actions, body, sound and persistence.
  EXPECT_EQ(center->settings(), (std::vector<long long>{2, 2, 2, 0, 2}));
  // The sound file does not exist, yet the entry below is listed with a sound: the flag follows
  // the request, not whether the file can be played.
  const auto r = request("daemon", "paket", "/nonexistent/kestrin_standard.wav");
  EXPECT_EQ(center->add(r), "");
  EXPECT_EQ(center->delivered(), (Listed{{"daemon", r.userInfo.dump(), true}}));

  // The daemon closes everything it shows, ours included.
  brevalo::test::closeEveryNotification();
  // The closings reach the center as signals after the call above, so the list is asked for until
  // it is empty.
  EXPECT_TRUE(runMainLoopUntil([&] { return center->delivered().empty(); }));
}

// Needs no bus and no fixture, so unlike the tests above it runs everywhere.
TEST(NoPushServiceRegistrar, EveryRegistrationFailsLaterWithTheReason) {
  GlibMainLoop loop;
  brevalo::gtk::NoPushServiceRegistrar registrar(loop);
  std::vector<std::string> failures;
  registrar.onFailure = [&](const std::string& error) { failures.push_back(error); };
  registrar.registerForRemoteNotifications();
  // Checked before the main loop runs: a failure reported from inside the call could reach a
  // caller that has not finished its own setup.
  EXPECT_TRUE(failures.empty());
  ASSERT_TRUE(runMainLoopUntil([&] { return !failures.empty(); }));
  EXPECT_EQ(failures, std::vector<std::string>{"Bu masaüstünde anlık bildirim hizmeti yok"});
}

}  // namespace
