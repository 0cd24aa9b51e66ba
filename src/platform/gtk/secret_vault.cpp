#include "platform/gtk/secret_vault.h"

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Each call is a chain of libsecret's asynchronous calls: open the service
// (once for the vault's life), search, then load, write or store. Their completions run on the
// default main context, so nothing here waits for the Secret Service: a daemon that prompts, or one
// that owns its bus name and never answers, costs the main loop nothing, and a silent one fails
// when D-Bus gives up on its reply.
//
// The running call's state (an Operation) travels as the user data of the
// libsecret call in flight: each completion takes it back into a unique_ptr
// and either hands it to the next libsecret call or finishes it.
//
// We talk to the Secret Service through SecretService and SecretItem only.
// The secret_password_* shortcuts may pick libsecret's local file backend
// (SECRET_BACKEND=file, sandboxes), which would keep the sessions outside
// the user's keyring; here no reachable service means `failed`.

namespace brevalo::gtk {

template <>
struct GDeleter<GHashTable> {
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
template <>
struct GDeleter<SecretValue> {
  void operator()(SecretValue* p) const { secret_value_unref(p); }
};

namespace {

constexpr char kServiceAttribute[] = "com.brevalo.mac.sessions";
constexpr char kAccountAttribute[] = "services";
constexpr char kLabel[] = "Brevalo oturumları";
constexpr char kKeptAsideLabel[] = "Brevalo oturumları (okunamayan kopya)";
// The blob is UTF-8 JSON text.
constexpr char kContentType[] = "text/plain";

// Failure kinds of our own, next to the GError ones of GIO and libsecret.
GQuark vaultErrorDomain() { return g_quark_from_static_string("brevalo-secret-vault"); }
enum VaultError : int { kStaysLocked = 1, kNoSecret = 2, kOurOwnAccount = 3 };

struct Failure {
  GQuark domain = 0;
  int code = 0;
  std::string message;
  std::string remoteName;  // the D-Bus error name, when the service sent one
};

Failure failureFrom(const GOut<GError>& error) {
  if (!error) return {vaultErrorDomain(), 0, "unknown error", {}};
  GUnique<char> remote(g_dbus_error_get_remote_error(error.get()));
  return {error->domain, error->code, error->message ? error->message : "",
          remote ? remote.get() : ""};
}

// The service has not answered in time: it may be holding the call until
// the user unlocks a collection, or it may hang.
bool unanswered(const Failure& failure) {
  return (failure.domain == G_IO_ERROR && failure.code == G_IO_ERROR_TIMED_OUT) ||
         (failure.domain == G_DBUS_ERROR &&
          (failure.code == G_DBUS_ERROR_NO_REPLY || failure.code == G_DBUS_ERROR_TIMEOUT));
}

// The connection or the transfer session the vault keeps is gone (the
// daemon was restarted or replaced): worth opening them anew.
bool sessionLost(const Failure& failure) {
  if (failure.remoteName.ends_with(".NoSession")) return true;
  if (failure.domain == G_IO_ERROR) return failure.code == G_IO_ERROR_CLOSED;
  if (failure.domain != G_DBUS_ERROR) return false;
  switch (failure.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_METHOD:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    default:
      return false;
  }
}

constexpr char kCollectionInterface[] = "org.freedesktop.Secret.Collection";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kServicePath[] = "/org/freedesktop/secrets";

const SecretSchema* vaultSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.brevalo.Sessions";
    // Match on the two attributes only: an item stored by `secret-tool`
    // carries xdg:schema = org.freedesktop.Secret.Generic and is still ours.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

GUnique<GHashTable> attributesFor(const char* account) {
  return adoptGUnique(secret_attributes_build(vaultSchema(), "service", kServiceAttribute,
                                              "account", account, nullptr));
}

GUnique<SecretValue> secretValueOf(const std::string& blob) {
  return adoptGUnique(
      secret_value_new(blob.data(), static_cast<gssize>(blob.size()), kContentType));
}

// A GList of SecretItem references, as the search hands it over.
struct ItemListDeleter {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

SecretItem* itemAt(GList* node) { return SECRET_ITEM(node->data); }

// A failed unlock does not fail the search; the item just stays locked.
bool staysLocked(SecretItem* item) { return secret_item_get_locked(item); }

Failure lockedFailure() {
  return {vaultErrorDomain(), kStaysLocked, "the keyring holding the item stays locked", {}};
}

// The Secret Service proxy we open: libsecret's own, except that it counts
// the prompts it is showing (a keyring asking the user for its password), so
// the vault can tell that a call waits for the user rather than for the
// service. Every prompt libsecret shows for a call goes through
// `prompt_async`; its completion comes back through our trampoline first.
struct WatchedService {
  SecretService parent;
};
struct WatchedServiceClass {
  SecretServiceClass parent_class;
};

int promptsOpen = 0;

G_DEFINE_TYPE(WatchedService, watched_service, SECRET_TYPE_SERVICE)

struct PromptCall {
  GAsyncReadyCallback callback;
  gpointer data;
};

void promptAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PromptCall> call(static_cast<PromptCall*>(data));
  --promptsOpen;
  if (call->callback) call->callback(source, result, call->data);
}

void watchedPromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType,
                        GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  ++promptsOpen;
  SECRET_SERVICE_CLASS(watched_service_parent_class)
      ->prompt_async(self, prompt, returnType, cancellable, promptAnswered,
                     new PromptCall{callback, data});
}

void watched_service_init(WatchedService*) {}

void watched_service_class_init(WatchedServiceClass* klass) {
  SECRET_SERVICE_CLASS(klass)->prompt_async = watchedPromptAsync;
}

}  // namespace

struct SecretVault::Operation {
  using Ptr = std::unique_ptr<Operation>;
  enum class Kind { read, write, keepAside };

  Kind kind = Kind::read;
  std::string blob;     // what a write or a keep-aside stores
  std::string account;  // where a keep-aside stores it
  std::function<void(SecretStatus, std::string)> readDone;
  std::function<void(bool)> writeDone;

  SecretVault* vault = nullptr;  // valid while `cancellable` is not cancelled
  GRef<GCancellable> cancellable;
  // The vault's service, or the one this call opens for it.
  GRef<SecretService> service;
  bool reopened = false;  // the service was opened anew once for this call
  // A held search: why it failed, the collections whose lock is asked for,
  // whether any is locked, and whether it already ran again once because
  // none was.
  Failure heldFailure;
  std::vector<std::string> collections;
  std::size_t probing = 0;
  bool anyLocked = false;
  bool searchedUnlocked = false;
  ItemList items;
  GList* writing = nullptr;  // the item of `items` being written
  GUnique<SecretValue> value;
  Failure failure;

  const char* action() const {
    switch (kind) {
      case Kind::read:
        return "read";
      case Kind::write:
        return "write";
      case Kind::keepAside:
        return "keep aside a copy of";
    }
    return "use";
  }
  bool dropped() const { return g_cancellable_is_cancelled(cancellable.get()); }

  void deliver(SecretStatus status, std::string found) {
    if (readDone) readDone(status, std::move(found));
    if (writeDone) writeDone(status == SecretStatus::ok);
  }

  // Takes back the operation a libsecret call carried as its user data.
  static Ptr adopt(gpointer data) { return Ptr(static_cast<Operation*>(data)); }

  static void complete(Ptr op, SecretStatus status, std::string found = {}) {
    SecretVault* owner = op->vault;
    owner->finish(std::move(op), status, std::move(found));
  }
  static void fail(Ptr op, Failure failure) {
    if (op->service && !op->reopened && sessionLost(failure)) {
      // Opened anew once, and the call starts over: a search and a write of
      // every match may safely run twice.
      op->vault->forgetService(op->service.get());
      op->reopened = true;
      op->service.reset();
      op->items.reset();
      op->writing = nullptr;
      return open(std::move(op));
    }
    op->failure = std::move(failure);
    complete(std::move(op), SecretStatus::failed);
  }

  static void start(Ptr op) {
    if (op->kind == Kind::keepAside && (op->account.empty() || op->account == kAccountAttribute)) {
      // Our own item is never the target of a kept-aside copy. The refusal
      // still comes later, from the main loop, like every other answer.
      op->failure = {
          vaultErrorDomain(), kOurOwnAccount, "the copy needs an account of its own", {}};
      g_idle_add(onRefused, op.release());
      return;
    }
    open(std::move(op));
  }

  static void open(Ptr op) {
    if (op->vault->service_) {
      op->service = op->vault->service_;
      return proceed(std::move(op));
    }
    // Not cancellable: opening may be what sets up the process's shared
    // session bus connection, and a cancelled set-up leaves that connection
    // failing with "Operation was cancelled" for every later user. A vault
    // that went meanwhile drops the operation once the open has finished.
    secret_service_open(watched_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr,
                        onOpened, op.release());
  }

  static void proceed(Ptr op) {
    if (op->kind == Kind::keepAside) return store(std::move(op));
    search(std::move(op));
  }

  static gboolean onRefused(gpointer data) {
    Ptr op = adopt(data);
    if (!op->dropped()) {
      Failure failure = op->failure;
      fail(std::move(op), std::move(failure));
    }
    return G_SOURCE_REMOVE;
  }

  static void onOpened(GObject*, GAsyncResult* result, gpointer data) {
    Ptr op = adopt(data);
    GOut<GError> error;
    auto service = adoptGRef(secret_service_open_finish(result, error.out()));
    if (op->dropped()) return;
    if (!service) {
      // A service may refuse a session now and then (KWallet turns down
      // about one key exchange in 256): once more before giving up.
      // A service that does not answer at all is not asked twice.
      Failure failure = failureFrom(error);
      if (op->reopened || unanswered(failure)) return fail(std::move(op), std::move(failure));
      op->reopened = true;
      return open(std::move(op));
    }
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service.get()),
                                     static_cast<gint>(op->vault->replyTimeout_.count()));
    op->vault->service_ = service;
    op->service = std::move(service);
    proceed(std::move(op));
  }

  // The items carrying our attributes, in every collection; locked ones are
  // unlocked if the keyring lets them be (it may prompt the user). A read
  // needs only the first match, an unlocked one when there is one; a write
  // needs them all.
  static void search(Ptr op) {
    auto attributes = attributesFor(kAccountAttribute);
    int flags = SECRET_SEARCH_UNLOCK | (op->kind == Kind::write ? SECRET_SEARCH_ALL : 0);
    SecretService* service = op->service.get();
    GCancellable* cancellable = op->cancellable.get();
    secret_service_search(service, vaultSchema(), attributes.get(),
                          static_cast<SecretSearchFlags>(flags), cancellable, onFound,
                          op.release());
  }

  static void onFound(GObject*, GAsyncResult* result, gpointer data) {
    Ptr op = adopt(data);
    GOut<GError> error;
    op->items.reset(secret_service_search_finish(op->service.get(), result, error.out()));
    if (op->dropped()) return;
    if (error) {
      Failure failure = failureFrom(error);
      if (unanswered(failure)) return held(std::move(op), std::move(failure));
      return fail(std::move(op), std::move(failure));
    }
    if (op->kind == Kind::read) {
      if (!op->items) return complete(std::move(op), SecretStatus::notFound);
      if (staysLocked(itemAt(op->items.get()))) return fail(std::move(op), lockedFailure());
      return load(std::move(op));
    }
    if (!op->items) return store(std::move(op));
    // Refuse before writing anything, so a locked duplicate cannot leave the
    // items disagreeing.
    for (GList* node = op->items.get(); node; node = node->next) {
      if (staysLocked(itemAt(node))) return fail(std::move(op), lockedFailure());
    }
    op->value = secretValueOf(op->blob);
    op->writing = op->items.get();
    writeNext(std::move(op));
  }

  // The search got no answer in time. Whether the service waits for the
  // user shows in its collections: while one is locked, the call waits
  // until a collection changes and then searches again; with none locked
  // the search runs once more (one may have opened meanwhile), and after
  // that the service counts as hung. The watch begins before the question,
  // so a collection opening while it is asked is not missed.
  static void held(Ptr op, Failure failure) {
    op->heldFailure = std::move(failure);
    op->collections.clear();
    op->probing = 0;
    op->anyLocked = false;
    GDBusProxy* proxy = G_DBUS_PROXY(op->service.get());
    op->vault->watchCollections(g_dbus_proxy_get_connection(proxy));
    GUnique<GVariant> paths(g_dbus_proxy_get_cached_property(proxy, "Collections"));
    if (paths && g_variant_is_of_type(paths.get(), G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
      GVariantIter iter;
      const char* path = nullptr;
      g_variant_iter_init(&iter, paths.get());
      while (g_variant_iter_next(&iter, "&o", &path)) op->collections.emplace_back(path);
    }
    probeNext(std::move(op));
  }

  static void probeNext(Ptr op) {
    if (op->probing == op->collections.size()) return settle(std::move(op));
    GDBusProxy* proxy = G_DBUS_PROXY(op->service.get());
    const std::string& path = op->collections[op->probing];
    GCancellable* cancellable = op->cancellable.get();
    const auto timeout = static_cast<gint>(op->vault->replyTimeout_.count());
    g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                           path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kCollectionInterface, "Locked"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeout, cancellable,
                           onProbed, op.release());
  }

  static void onProbed(GObject* source, GAsyncResult* result, gpointer data) {
    Ptr op = adopt(data);
    GOut<GError> error;
    GUnique<GVariant> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (op->dropped()) return;
    if (!reply) {
      // Not even this is answered: the service hangs.
      op->vault->stopWatching();
      Failure failure = op->heldFailure;
      return fail(std::move(op), std::move(failure));
    }
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    GUnique<GVariant> locked(inner);
    if (g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN) &&
        g_variant_get_boolean(locked.get()))
      op->anyLocked = true;
    ++op->probing;
    probeNext(std::move(op));
  }

  static void settle(Ptr op) {
    SecretVault* vault = op->vault;
    if (op->anyLocked && !vault->collectionSignalled_) {
      vault->parked_ = std::move(op);  // until a collection changes
      return;
    }
    vault->stopWatching();
    if (!op->anyLocked) {
      if (op->searchedUnlocked) {
        Failure failure = op->heldFailure;
        return fail(std::move(op), std::move(failure));
      }
      op->searchedUnlocked = true;
    }
    search(std::move(op));
  }

  // A collection changed while a held search waited: it runs again.
  static void resume(Ptr op) {
    op->searchedUnlocked = false;
    search(std::move(op));
  }

  static void load(Ptr op) {
    SecretItem* item = itemAt(op->items.get());
    GCancellable* cancellable = op->cancellable.get();
    secret_item_load_secret(item, cancellable, onLoaded, op.release());
  }

  static void onLoaded(GObject* source, GAsyncResult* result, gpointer data) {
    Ptr op = adopt(data);
    GOut<GError> error;
    bool loaded = secret_item_load_secret_finish(SECRET_ITEM(source), result, error.out());
    if (op->dropped()) return;
    if (!loaded) return fail(std::move(op), failureFrom(error));
    auto value = adoptGUnique(secret_item_get_secret(SECRET_ITEM(source)));
    if (!value) {
      return fail(std::move(op), {vaultErrorDomain(), kNoSecret, "the item holds no secret", {}});
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    complete(std::move(op), SecretStatus::ok, std::string(bytes, length));
  }

  // Writes the blob into each item carrying our attributes (made by hand,
  // or by another keyring client), one after the other, so that a later
  // read sees the blob whichever one it picks.
  static void writeNext(Ptr op) {
    if (!op->writing) return complete(std::move(op), SecretStatus::ok);
    SecretItem* item = itemAt(op->writing);
    SecretValue* value = op->value.get();
    GCancellable* cancellable = op->cancellable.get();
    secret_item_set_secret(item, value, cancellable, onItemWritten, op.release());
  }

  static void onItemWritten(GObject* source, GAsyncResult* result, gpointer data) {
    Ptr op = adopt(data);
    GOut<GError> error;
    bool written = secret_item_set_secret_finish(SECRET_ITEM(source), result, error.out());
    if (op->dropped()) return;
    if (!written) return fail(std::move(op), failureFrom(error));
    op->writing = op->writing->next;
    writeNext(std::move(op));
  }

  // A new item in the default collection: ours when a write found none, or
  // a kept-aside copy under its own account.
  static void store(Ptr op) {
    const bool keptAside = op->kind == Kind::keepAside;
    auto attributes = attributesFor(keptAside ? op->account.c_str() : kAccountAttribute);
    op->value = secretValueOf(op->blob);
    SecretService* service = op->service.get();
    SecretValue* value = op->value.get();
    GCancellable* cancellable = op->cancellable.get();
    secret_service_store(service, vaultSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                         keptAside ? kKeptAsideLabel : kLabel, value, cancellable, onStored,
                         op.release());
  }

  static void onStored(GObject* source, GAsyncResult* result, gpointer data) {
    Ptr op = adopt(data);
    GOut<GError> error;
    bool stored = secret_service_store_finish(SECRET_SERVICE(source), result, error.out());
    if (op->dropped()) return;
    if (!stored) return fail(std::move(op), failureFrom(error));
    complete(std::move(op), SecretStatus::ok);
  }
};

SecretVault::SecretVault(std::chrono::milliseconds replyTimeout)
    : cancellable_(adoptGRef(g_cancellable_new())), replyTimeout_(replyTimeout) {}

SecretVault::~SecretVault() {
  g_cancellable_cancel(cancellable_.get());
  stopWatching();
}

bool SecretVault::awaitingUser() const {
  return running_ && (promptsOpen > 0 || collectionChanged_ != 0);
}

void SecretVault::forgetService(SecretService* service) {
  if (service_.get() == service) service_.reset();
}

void SecretVault::watchCollections(GDBusConnection* connection) {
  stopWatching();
  collectionSignalled_ = false;
  watchedBus_ = retainGRef(connection);
  // CollectionCreated, CollectionChanged (KeePassXC announces an unlock
  // only so) and CollectionDeleted of the service, and any change of a
  // collection's properties (gnome-keyring's Locked).
  collectionChanged_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.secrets", kServiceInterface, nullptr, kServicePath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, onCollectionSignal, this, nullptr);
  lockChanged_ = g_dbus_connection_signal_subscribe(
      connection, "org.freedesktop.secrets", "org.freedesktop.DBus.Properties", "PropertiesChanged",
      nullptr, kCollectionInterface, G_DBUS_SIGNAL_FLAGS_NONE, onCollectionSignal, this, nullptr);
}

void SecretVault::stopWatching() {
  if (watchedBus_) {
    if (collectionChanged_)
      g_dbus_connection_signal_unsubscribe(watchedBus_.get(), collectionChanged_);
    if (lockChanged_) g_dbus_connection_signal_unsubscribe(watchedBus_.get(), lockChanged_);
  }
  collectionChanged_ = lockChanged_ = 0;
  watchedBus_ = {};
}

void SecretVault::onCollectionSignal(GDBusConnection*, const char*, const char*, const char*,
                                     const char*, GVariant*, gpointer data) {
  auto* vault = static_cast<SecretVault*>(data);
  vault->collectionSignalled_ = true;
  if (!vault->parked_) return;  // still asking which collections are locked
  auto op = std::move(vault->parked_);
  vault->stopWatching();
  Operation::resume(std::move(op));
}

void SecretVault::read(std::function<void(SecretStatus, std::string)> done) {
  auto op = std::make_unique<Operation>();
  op->kind = Operation::Kind::read;
  op->readDone = std::move(done);
  enqueue(std::move(op));
}

void SecretVault::write(std::string blob, std::function<void(bool)> done) {
  auto op = std::make_unique<Operation>();
  op->kind = Operation::Kind::write;
  op->blob = std::move(blob);
  op->writeDone = std::move(done);
  enqueue(std::move(op));
}

void SecretVault::keepAside(std::string blob, std::string account, std::function<void(bool)> done) {
  auto op = std::make_unique<Operation>();
  op->kind = Operation::Kind::keepAside;
  op->blob = std::move(blob);
  op->account = std::move(account);
  op->writeDone = std::move(done);
  enqueue(std::move(op));
}

void SecretVault::enqueue(std::unique_ptr<Operation> operation) {
  operation->vault = this;
  operation->cancellable = cancellable_;
  waiting_.push_back(std::move(operation));
  startNext();
}

void SecretVault::startNext() {
  if (running_ || waiting_.empty()) return;
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  running_ = true;
  Operation::start(std::move(next));
}

void SecretVault::finish(std::unique_ptr<Operation> operation, SecretStatus status,
                         std::string blob) {
  if (status == SecretStatus::failed) {
    const Failure& failure = operation->failure;
    // Once per kind (error domain and code); the message never holds the secret.
    if (loggedFailures_.emplace(failure.domain, failure.code).second) {
      g_message("cannot %s the saved sessions in the secret store: %s", operation->action(),
                failure.message.c_str());
    }
  }
  running_ = false;
  startNext();
  // Last: `done` may end the vault itself.
  operation->deliver(status, std::move(blob));
}

}  // namespace brevalo::gtk
