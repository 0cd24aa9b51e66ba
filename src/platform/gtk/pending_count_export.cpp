#include "platform/gtk/pending_count_export.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace brevalo::gtk {

template <>
struct GDeleter<GDBusNodeInfo> {
  void operator()(GDBusNodeInfo* p) const { g_dbus_node_info_unref(p); }
};

namespace {

// The interface's description; GDBus answers Introspect, Get, GetAll and
// Set (refused: every property is read-only) from it.
GDBusInterfaceInfo* interfaceInfo(const std::string& name) {
  const std::string xml = "<node><interface name='" + name +
                          "'>"
                          "<property name='Count' type='i' access='read'/>"
                          "<property name='Service' type='s' access='read'/>"
                          "<property name='Visible' type='b' access='read'/>"
                          "</interface></node>";
  GOut<GError> error;
  GUnique<GDBusNodeInfo> node(g_dbus_node_info_new_for_xml(xml.c_str(), error.out()));
  if (!node) {
    g_warning("bad interface description: %s", error->message);
    return nullptr;
  }
  return g_dbus_interface_info_ref(node->interfaces[0]);
}

GVariant* countValue(long long count) {
  constexpr long long top = std::numeric_limits<std::int32_t>::max();
  return g_variant_new_int32(static_cast<std::int32_t>(count < 0 ? 0 : count > top ? top : count));
}

// D-Bus strings must be valid UTF-8.
GVariant* textValue(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_variant_new_string(text.c_str());
  GUnique<char> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return g_variant_new_string(valid.get());
}

GVariant* property(const PendingCount& pending, const char* name) {
  const std::string which = name;
  if (which == "Count") return countValue(pending.count);
  if (which == "Service") return textValue(pending.service);
  if (which == "Visible") return g_variant_new_boolean(pending.visible);
  return nullptr;
}

GVariant* getProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError** error, gpointer self) {
  GVariant* value = property(static_cast<PendingCountExport*>(self)->current(), name);
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

}  // namespace

std::string pendingCountPath(const std::string& appId) {
  std::string path = "/" + appId;
  for (auto& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

std::string pendingCountInterface(const std::string& appId) { return appId + ".Notices"; }

PendingCountExport::PendingCountExport(std::string appId)
    : path_(pendingCountPath(appId)), interface_(pendingCountInterface(appId)) {}

PendingCountExport::~PendingCountExport() {
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

void PendingCountExport::registerOn(GDBusConnection* bus) {
  static const GDBusInterfaceVTable vtable = {nullptr, getProperty, nullptr, {}};
  GDBusInterfaceInfo* info = interfaceInfo(interface_);
  if (!info) return;
  GOut<GError> error;
  // The registration holds its own reference to the description.
  registration_ = g_dbus_connection_register_object(bus, path_.c_str(), info, &vtable, this,
                                                    nullptr, error.out());
  g_dbus_interface_info_unref(info);
  if (!registration_) {
    g_message("cannot offer the pending count on the bus: %s", error->message);
    return;
  }
  bus_ = retainGRef(bus);
}

void PendingCountExport::publish(GDBusConnection* bus, const PendingCount& pending) {
  const PendingCount before = std::exchange(current_, pending);
  if (!registration_) {
    // A reader learns the values by asking; nobody had any to be told of.
    if (bus) registerOn(bus);
    return;
  }
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  bool any = false;
  for (const char* name : {"Count", "Service", "Visible"}) {
    GUnique<GVariant> was(g_variant_ref_sink(property(before, name)));
    GUnique<GVariant> now(g_variant_ref_sink(property(current_, name)));
    if (g_variant_equal(was.get(), now.get())) continue;
    g_variant_builder_add(&changed, "{sv}", name, now.get());
    any = true;
  }
  if (!any) {
    g_variant_builder_clear(&changed);
    return;
  }
  GOut<GError> error;
  // The parameters are a floating reference that the call consumes.
  if (!g_dbus_connection_emit_signal(
          bus_.get(), nullptr, path_.c_str(), "org.freedesktop.DBus.Properties",
          "PropertiesChanged",
          g_variant_new("(s@a{sv}@as)", interface_.c_str(), g_variant_builder_end(&changed),
                        g_variant_new_strv(nullptr, 0)),
          error.out()))
    g_message("cannot signal the pending count: %s", error->message);
}

}  // namespace brevalo::gtk
