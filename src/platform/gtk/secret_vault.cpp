#include "platform/gtk/secret_vault.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

#include "platform/gtk/gobject_ptr.h"

// Every libsecret call below is a *_sync one. Each of them pushes a private
// GMainContext as the thread default and iterates only that context until
// the D-Bus reply (or the answer to an unlock prompt) arrives, so none of the
// timers, web view callbacks or other sources of our default context run
// re-entrantly in the middle of a vault call; they wait until it returns.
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
// The blob is UTF-8 JSON text.
constexpr char kContentType[] = "text/plain";

// Failure kinds of our own, next to the GError ones of GIO and libsecret.
GQuark vaultErrorDomain() { return g_quark_from_static_string("brevalo-secret-vault"); }
enum VaultError : int { kStaysLocked = 1, kNoSecret = 2 };

struct Failure {
  GQuark domain = 0;
  int code = 0;
  std::string message;
};

Failure failureFrom(const GOut<GError>& error) {
  if (!error) return {vaultErrorDomain(), 0, "unknown error"};
  return {error->domain, error->code, error->message ? error->message : ""};
}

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

GUnique<GHashTable> vaultAttributes() {
  return adoptGUnique(secret_attributes_build(vaultSchema(), "service", kServiceAttribute,
                                              "account", kAccountAttribute, nullptr));
}

// A GList of SecretItem references, as the search hands it over.
struct ItemListDeleter {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

SecretItem* itemAt(GList* node) { return SECRET_ITEM(node->data); }

// A new proxy and transfer session for each call: a keyring daemon that was
// restarted since the previous call would leave a shared proxy holding a
// session that no longer exists.
GRef<SecretService> openService(Failure& failure) {
  GOut<GError> error;
  auto service = adoptGRef(secret_service_open_sync(
      SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!service) failure = failureFrom(error);
  return service;
}

// The items carrying our attributes, in every collection; locked ones are
// unlocked if the keyring lets them be (it may prompt the user). Without
// `all`, only the first match, an unlocked one when there is one. Nothing
// on failure, an empty list when there is no item.
std::optional<ItemList> findItems(SecretService* service, bool all, Failure& failure) {
  auto attributes = vaultAttributes();
  int flags = SECRET_SEARCH_UNLOCK | (all ? SECRET_SEARCH_ALL : 0);
  GOut<GError> error;
  ItemList items(secret_service_search_sync(service, vaultSchema(), attributes.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr,
                                            error.out()));
  if (error) {
    failure = failureFrom(error);
    return std::nullopt;
  }
  return items;
}

// A failed unlock does not fail the search; the item just stays locked.
bool reportIfLocked(SecretItem* item, Failure& failure) {
  if (!secret_item_get_locked(item)) return false;
  failure = {vaultErrorDomain(), kStaysLocked, "the keyring holding the item stays locked"};
  return true;
}

SecretStatus readSecret(SecretService* service, std::string& blob, Failure& failure) {
  auto items = findItems(service, false, failure);
  if (!items) return SecretStatus::failed;
  if (!*items) return SecretStatus::notFound;
  SecretItem* item = itemAt(items->get());
  if (reportIfLocked(item, failure)) return SecretStatus::failed;
  GOut<GError> error;
  if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
    failure = failureFrom(error);
    return SecretStatus::failed;
  }
  auto value = adoptGUnique(secret_item_get_secret(item));
  if (!value) {
    failure = {vaultErrorDomain(), kNoSecret, "the item holds no secret"};
    return SecretStatus::failed;
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  blob.assign(data, length);
  return SecretStatus::ok;
}

// Writes the blob into the existing item, or into each of them when several
// carry our attributes (made by hand, or by another keyring client), so that
// a later read sees the blob whichever one it picks. Never creates an item.
SecretStatus replaceSecret(SecretService* service, const std::string& blob, Failure& failure) {
  auto items = findItems(service, true, failure);
  if (!items) return SecretStatus::failed;
  if (!*items) return SecretStatus::notFound;
  // Refuse before writing anything, so a locked duplicate cannot leave the
  // items disagreeing.
  for (GList* node = items->get(); node; node = node->next) {
    if (reportIfLocked(itemAt(node), failure)) return SecretStatus::failed;
  }
  auto value =
      adoptGUnique(secret_value_new(blob.data(), static_cast<gssize>(blob.size()), kContentType));
  for (GList* node = items->get(); node; node = node->next) {
    GOut<GError> error;
    if (!secret_item_set_secret_sync(itemAt(node), value.get(), nullptr, error.out())) {
      failure = failureFrom(error);
      return SecretStatus::failed;
    }
  }
  return SecretStatus::ok;
}

SecretStatus storeNewItem(SecretService* service, const std::string& blob, Failure& failure) {
  auto attributes = vaultAttributes();
  auto value =
      adoptGUnique(secret_value_new(blob.data(), static_cast<gssize>(blob.size()), kContentType));
  GOut<GError> error;
  if (!secret_service_store_sync(service, vaultSchema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, kLabel, value.get(), nullptr,
                                 error.out())) {
    failure = failureFrom(error);
    return SecretStatus::failed;
  }
  return SecretStatus::ok;
}

}  // namespace

SecretStatus SecretVault::read(std::string& blob) {
  Failure failure;
  auto service = openService(failure);
  SecretStatus status = service ? readSecret(service.get(), blob, failure) : SecretStatus::failed;
  if (status != SecretStatus::failed) return status;
  return fail("read", failure.domain, failure.code, failure.message);
}

SecretStatus SecretVault::update(const std::string& blob) {
  Failure failure;
  auto service = openService(failure);
  SecretStatus status =
      service ? replaceSecret(service.get(), blob, failure) : SecretStatus::failed;
  if (status != SecretStatus::failed) return status;
  return fail("update", failure.domain, failure.code, failure.message);
}

SecretStatus SecretVault::add(const std::string& blob) {
  Failure failure;
  auto service = openService(failure);
  SecretStatus status = SecretStatus::failed;
  if (service) {
    // An item that appeared since the caller's update (or was made by hand)
    // is written in place: there is never a second item with our attributes.
    status = replaceSecret(service.get(), blob, failure);
    if (status == SecretStatus::notFound) status = storeNewItem(service.get(), blob, failure);
  }
  if (status != SecretStatus::failed) return status;
  return fail("add", failure.domain, failure.code, failure.message);
}

SecretStatus SecretVault::fail(const char* action, std::uint32_t domain, int code,
                               const std::string& message) {
  if (loggedFailures_.emplace(domain, code).second) {
    g_message("cannot %s the saved sessions in the secret store: %s", action, message.c_str());
  }
  return SecretStatus::failed;
}

}  // namespace brevalo::gtk
