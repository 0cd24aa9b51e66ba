/*
 * Makes GTK's dark theme setting follow the desktop's light or dark preference, read from the
 * settings portal over D-Bus. The constructor remembers GTK's own setting, subscribes to changes
 * and then asks for the current value without blocking. The reply and later signals both pass
 * through schemeOf() to apply(), which writes the setting. Both callbacks hold a bare pointer to
 * the object, so the destructor has to cut them off.
 */
#include "platform/gtk/color_scheme.h"

#include <gtk/gtk.h>

#include <cstring>

namespace brevalo::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

enum : guint32 { noPreference = 0, preferDark = 1, preferLight = 2 };

// The value inside any number of variant boxes (Read answers "v" holding
// the value, older portals a "v" in a "v").
std::optional<guint32> schemeOf(GVariant* value) {
  // Takes a reference of its own, so unwrapping leaves the caller's value alone; null ends as no
  // scheme.
  GUnique<GVariant> current(value ? g_variant_ref(value) : nullptr);
  // A uint32 1 inside two variants takes two rounds and comes out as 1.
  while (current && g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT))
    current.reset(g_variant_get_variant(current.get()));
  if (!current || !g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(current.get());
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(GDBusConnection* bus)
    : bus_(bus ? retainGRef(bus) : GRef<GDBusConnection>()),
      cancel_(adoptGRef(g_cancellable_new())) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    // Must be read before apply() first runs, since apply() overwrites this same property and
    // later falls back to the value kept here.
    gtkDefault_ = dark;
  }
  if (!bus_) return;
  // Subscribing before the Read call leaves no gap in which a change could go unnoticed. The last
  // match argument limits delivery to signals whose first argument is the appearance namespace.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged, this, nullptr);
  g_dbus_connection_call(
      bus_.get(), kPortal, kPortalPath, kSettings, "Read",
      g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(),
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        GOut<GError> error;
        GUnique<GVariant> reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        // Cancelled: the object is gone. No portal: GTK's own setting stays.
        if (!reply) return;
        GUnique<GVariant> value(g_variant_get_child_value(reply.get(), 0));
        if (auto scheme = schemeOf(value.get()))
          static_cast<DesktopColorScheme*>(self)->apply(*scheme);
      },
      this);
}

DesktopColorScheme::~DesktopColorScheme() {
  // The Read callback may still run after this, but then gets an error instead of a reply and
  // returns before it touches `self`.
  g_cancellable_cancel(cancel_.get());
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void DesktopColorScheme::onSettingChanged(GDBusConnection*, const char*, const char*, const char*,
                                          const char*, GVariant* parameters, gpointer self) {
  // g_variant_get() below requires a matching type, so a signal of another shape is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* raw = nullptr;
  // "&s" borrows the strings from `parameters`, while "v" hands over a new reference, which
  // `value` releases.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
  GUnique<GVariant> value(raw);
  // The namespace holds other keys too, and their changes arrive here as well.
  if (std::strcmp(ns, kAppearance) != 0 || std::strcmp(key, kColorScheme) != 0) return;
  if (auto scheme = schemeOf(value.get())) static_cast<DesktopColorScheme*>(self)->apply(*scheme);
}

void DesktopColorScheme::apply(guint32 scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // No preference, or a number not listed above, brings back GTK's own setting: if that was dark,
  // 2 turns it light and a later 0 makes it dark again.
  gboolean dark = scheme == preferDark ? TRUE : scheme == preferLight ? FALSE : gtkDefault_;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace brevalo::gtk
