// The vault's connection and transfer session, against a small Secret
// Service played by the test on the bare private bus of
//
//   with_keyring.sh --without-secret-service integration_tests
//       --gtest_filter='SecretVaultSessions.*'
//
// The service refuses the first key exchanges (as KWallet does now and then:
// "Client public key size is invalid"), offers only "plain" transfers, and
// holds no item of ours. It counts the sessions it opened, so a vault that
// opens one per call shows.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/secret_vault.h"
#include "vault_calls.h"

namespace brevalo::test {
namespace {

// GDBus checks incoming calls against this description before it calls the handlers: a method not
// listed here, or arguments of another type, get an error without reaching onMethod. Widening the
// fake therefore starts here.
constexpr char kIntrospection[] = R"(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="locked" type="ao" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
</node>)";

// Owns org.freedesktop.secrets on a connection of its own, in this process,
// answering on the test's main loop.
class RefusingSecretService {
 public:
  explicit RefusingSecretService(int refusals) : refusalsLeft_(refusals) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    gtk::GOut<GError> error;
    connection_ = gtk::adoptGRef(g_dbus_connection_new_for_address_sync(
        address ? address : "",
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    // A constructor cannot return a failure, so it leaves the ids at zero and both flags false:
    // the destructor then has nothing to undo and ownsTheName() tells the test to stop.
    if (!connection_) {
      ADD_FAILURE() << "cannot reach the private bus: " << error->message;
      return;
    }
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, error.out());
    // The missing setter is fine because the one declared property is read-only.
    static const GDBusInterfaceVTable vtable = {onMethod, onProperty, nullptr, {}};
    // Registered before the name is requested, so that a client that sees the name also finds the
    // object behind it.
    object_ = g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/secrets",
                                                node_->interfaces[0], &vtable, this, nullptr,
                                                error.out());
    if (!object_) ADD_FAILURE() << "cannot serve the Secret Service: " << error->message;
    // Without queueing, a name already held by another service ends in onLost at once; queued, the
    // wait below could go on with neither flag set.
    owner_ = g_bus_own_name_on_connection(connection_.get(), "org.freedesktop.secrets",
                                          G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onAcquired, onLost,
                                          this, nullptr);
    // The name callbacks arrive through the main loop, so it has to run here before the test can
    // rely on the service.
    runMainLoopUntil([this] { return named_ || lost_; });
  }
  // GDBus holds a bare pointer to this object for its callbacks, so the name and the object are
  // given up while connection_ is still alive; the member itself is released after this body.
  ~RefusingSecretService() {
    if (owner_) g_bus_unown_name(owner_);
    if (object_) g_dbus_connection_unregister_object(connection_.get(), object_);
    if (node_) g_dbus_node_info_unref(node_);
  }
  // A copy would share the registration ids and release them twice, while the callbacks kept
  // pointing at the first object.
  RefusingSecretService(const RefusingSecretService&) = delete;
  RefusingSecretService& operator=(const RefusingSecretService&) = delete;

  bool ownsTheName() const { return named_ && !lost_; }

  int refused = 0;  // key exchanges turned down
  int opened = 0;   // sessions handed out
  int searches = 0;

 private:
  // Anything other than SearchItems is taken as OpenSession, the only other method declared. Each
  // path answers the invocation exactly once and returns, since answering hands the invocation
  // over to GDBus.
  static void onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<RefusingSecretService*>(data);
    if (std::string(method) == "SearchItems") {
      ++self->searches;
      // Both lists are empty, the unlocked and the locked one, so a search reads as "no such item"
      // and not as an item waiting to be unlocked.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0),
                                    g_variant_new_objv(nullptr, 0)));
      return;
    }
    const char* algorithm = nullptr;
    // The string is borrowed from the parameters, so it is not freed here and is only read before
    // the invocation is answered.
    g_variant_get_child(parameters, 0, "&s", &algorithm);
    // Refusals come before the look at the algorithm, so they hit whatever is offered first. The
    // NotSupported answer further down is not counted in `refused`.
    if (self->refusalsLeft_ > 0) {
      --self->refusalsLeft_;
      ++self->refused;
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "Client public key size is invalid");
      return;
    }
    if (std::string(algorithm) != "plain") {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.NotSupported", "only plain transfers");
      return;
    }
    // Counted first, so the first path ends in s1 and a second session would get a path of its
    // own.
    ++self->opened;
    const std::string path = "/org/freedesktop/secrets/session/s" + std::to_string(self->opened);
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@vo)", g_variant_new_variant(g_variant_new_string("")), path.c_str()));
  }
  static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*, const char*,
                              GError**, gpointer) {
    return g_variant_new_objv(nullptr, 0);
  }
  static void onAcquired(GDBusConnection*, const char*, gpointer data) {
    static_cast<RefusingSecretService*>(data)->named_ = true;
  }
  static void onLost(GDBusConnection*, const char*, gpointer data) {
    static_cast<RefusingSecretService*>(data)->lost_ = true;
  }

  int refusalsLeft_;
  gtk::GRef<GDBusConnection> connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool named_ = false;
  bool lost_ = false;
};

bool onBareBus() {
  const char* offered = std::getenv("BREVALO_SECRET_SERVICE");
  return offered && std::string(offered) == "absent";
}

TEST(SecretVaultSessions, OneSessionServesEveryCallAndARefusalIsTriedOnceMore) {
  if (!onBareBus()) {
    GTEST_SKIP() << "needs the bare bus of with_keyring.sh --without-secret-service";
  }
  struct Case {
    const char* name;
    int refusals;
    // What each of three reads made one after the other finds.
    std::vector<SecretStatus> reads;
    int refused;
  };
  const std::vector<Case> cases = {
      {"refused once: opened again at once",
       1,
       {SecretStatus::notFound, SecretStatus::notFound, SecretStatus::notFound},
       1},
      // Tried once more only; the next call opens anew.
      {"refused twice: the first call fails",
       2,
       {SecretStatus::failed, SecretStatus::notFound, SecretStatus::notFound},
       2},
      {"never refused",
       0,
       {SecretStatus::notFound, SecretStatus::notFound, SecretStatus::notFound},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the counters start at zero, and declared outside the inner block
    // so that it outlives the vault.
    RefusingSecretService service(c.refusals);
    ASSERT_TRUE(service.ownsTheName());
    {
      gtk::SecretVault vault;
      std::vector<SecretStatus> found;
      for (std::size_t i = 0; i < c.reads.size(); ++i) found.push_back(readVault(vault).status);
      EXPECT_EQ(found, c.reads);
    }
    EXPECT_EQ(service.refused, c.refused);
    // Holds for two refusals as well: the first call uses up both and opens nothing, the second
    // call opens the session and the third reuses it.
    EXPECT_EQ(service.opened, 1) << "one transfer session for the vault's life";
    // A call that gets no session never searches: with two refusals the first read stops there,
    // leaving 3 - 1 = 2 searches; with none or one, all three reads search.
    EXPECT_EQ(service.searches, 3 - (c.refusals > 1 ? 1 : 0));
  }
}

}  // namespace
}  // namespace brevalo::test
