#include "platform/gtk/launcher_badge.h"

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::gtk {

std::string launcherEntryPath(const std::string& appUri) {
  // Launchers (Unity, Dash to Dock, Plank, KDE's task manager) listen for
  // every path; this is the one libunity itself uses.
  return "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(appUri.c_str()));
}

bool emitLauncherBadge(GDBusConnection* bus, const std::string& appId,
                       std::optional<long long> count) {
  if (!bus) return false;
  std::string appUri = "application://" + appId + ".desktop";
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  GOut<GError> error;
  // The parameters are a floating reference that the call consumes.
  if (!g_dbus_connection_emit_signal(
          bus, nullptr, launcherEntryPath(appUri).c_str(), "com.canonical.Unity.LauncherEntry",
          "Update", g_variant_new("(sa{sv})", appUri.c_str(), &properties), error.out())) {
    g_message("cannot update the launcher badge: %s", error->message);
    return false;
  }
  g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);
  return true;
}

void LauncherBadge::show(GDBusConnection* bus, std::optional<long long> count) {
  if (sentAny_ && sent_ == count) return;
  if (!emitLauncherBadge(bus, appId_, count)) return;
  sentAny_ = true;
  sent_ = count;
}

}  // namespace brevalo::gtk
