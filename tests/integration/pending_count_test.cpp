// The pending count on the session bus as another program reads it. Runs
// only on a private bus set up by tests/integration/with_notifications.sh:
//
//   with_notifications.sh --without-server integration_tests
//       --gtest_filter='PendingCountOnBus.*'

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bus_listener.h"
#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/pending_count_export.h"

namespace {

using brevalo::PendingCount;
using brevalo::gtk::adoptGRef;
using brevalo::gtk::adoptGUnique;
using brevalo::gtk::GOut;
using brevalo::gtk::GRef;
using brevalo::gtk::PendingCountExport;
using brevalo::test::BusListener;
using brevalo::test::runMainLoopUntil;

constexpr char kAppId[] = "com.brevalo.Brevalo";
constexpr char kPath[] = "/com/brevalo/Brevalo";
constexpr char kInterface[] = "com.brevalo.Brevalo.Notices";

std::string printed(GVariant* value) { return adoptGUnique(g_variant_print(value, TRUE)).get(); }

// A program of its own on the bus (a panel widget, a status bar): a separate
// connection that records every PropertiesChanged of the object and calls
// its methods.
class Reader {
 public:
  Reader(const char* address, const std::string& owner)
      : owner_(owner),
        listener_(address, owner.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                  kPath) {}

  // Calls a method of the object and runs the main loop (where the object
  // answers) until the reply is here: the printed result, or the error.
  // Signals the object sent before it answered have arrived by then.
  std::string call(const char* interface, const char* method, GVariant* parameters) {
    struct Answer {
      std::optional<std::string> text;
    } answer;
    g_dbus_connection_call(
        listener_.connection(), owner_.c_str(), kPath, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GOut<GError> error;
          auto reply = adoptGUnique(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
          static_cast<Answer*>(data)->text =
              reply ? printed(reply.get()) : std::string("error: ") + error->message;
        },
        &answer);
    EXPECT_TRUE(runMainLoopUntil([&] { return answer.text.has_value(); })) << "no reply";
    return answer.text.value_or("");
  }
  std::string getAll() {
    return call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kInterface));
  }

  // The parameters of every PropertiesChanged, printed.
  std::vector<std::string> changes() const {
    std::vector<std::string> all;
    for (const auto& [path, parameters] : listener_.heard) all.push_back(parameters);
    return all;
  }

 private:
  std::string owner_;
  BusListener listener_;
};

class PendingCountOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // with_notifications.sh exports this, on a bus of its own.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!std::getenv("BREVALO_NOTIFICATION_SERVER") || !address) {
      GTEST_SKIP() << "needs the private bus of with_notifications.sh";
    }
    GOut<GError> error;
    app_ = adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(app_) << error->message;
    reader_.emplace(address, g_dbus_connection_get_unique_name(app_.get()));
  }

  GRef<GDBusConnection> app_;
  std::optional<Reader> reader_;
};

TEST_F(PendingCountOnBus, ThePropertiesReadBack) {
  PendingCountExport exported(kAppId);
  struct Case {
    PendingCount pending;
    const char* properties;
  };
  const std::vector<Case> cases{
      {{7, "esya", true}, "({'Count': <7>, 'Service': <'esya'>, 'Visible': <true>},)"},
      {{0, "all", false}, "({'Count': <0>, 'Service': <'all'>, 'Visible': <false>},)"},
      {{5'000'000'000, "paket", true},
       "({'Count': <2147483647>, 'Service': <'paket'>, 'Visible': <true>},)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    exported.publish(app_.get(), c.pending);
    EXPECT_EQ(reader_->getAll(), c.properties);
  }
  EXPECT_EQ(reader_->call("org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", kInterface, "Service")),
            "(<'paket'>,)");
  const auto xml = reader_->call("org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
  EXPECT_NE(xml.find(std::string("<interface name=\"") + kInterface + "\""), std::string::npos)
      << xml;
  for (const char* name : {"Count", "Service", "Visible"})
    EXPECT_NE(xml.find(std::string("name=\"") + name + "\""), std::string::npos) << xml;
}

// Every reader on the bus hears each signal: one is sent only for a change,
// and names only the properties that changed. Signals arrive in the order
// sent and before the answer to a later call, so one sent in error for an
// unchanged value would show up.
TEST_F(PendingCountOnBus, OnlyAChangedValueIsSignalled) {
  PendingCountExport exported(kAppId);
  exported.publish(app_.get(), {3, "esya", true});  // on the bus from here on
  const std::vector<PendingCount> steps{
      {3, "esya", true},  {5, "esya", true},   {5, "esya", true},
      {0, "esya", false}, {0, "evcil", false}, {0, "evcil", false},
  };
  for (const auto& pending : steps) exported.publish(app_.get(), pending);
  EXPECT_EQ(reader_->getAll(), "({'Count': <0>, 'Service': <'evcil'>, 'Visible': <false>},)");
  const std::string interface = std::string("'") + kInterface + "'";
  EXPECT_EQ(reader_->changes(),
            (std::vector<std::string>{
                "(" + interface + ", {'Count': <5>}, @as [])",
                "(" + interface + ", {'Count': <0>, 'Visible': <false>}, @as [])",
                "(" + interface + ", {'Service': <'evcil'>}, @as [])",
            }));

  // Nothing changes: nothing is heard.
  for (int i = 0; i < 3; ++i) exported.publish(app_.get(), {0, "evcil", false});
  reader_->getAll();
  EXPECT_EQ(reader_->changes().size(), 3u);
}

}  // namespace
