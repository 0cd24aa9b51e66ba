// The header logo of the toolbar.

#include <atk/atk.h>

#include <memory>

#include "platform/gtk/gtk_main_window.h"

namespace brevalo::gtk {
namespace {

// The button draws only its image: no padding, border or minimum size, so
// it is exactly as large as the logo box.
constexpr const char* kFlatButtonCss =
    "button { padding: 0; border-width: 0; min-width: 0; min-height: 0; }";

GtkWidget* logoImage(const WindowModel& model, int scale) {
  GOut<GError> error;
  GRef<GdkPixbuf> pixbuf =
      adoptGRef(gdk_pixbuf_new_from_file_at_scale(model.logoPath.c_str(), model.logoWidth * scale,
                                                  model.logoHeight * scale, TRUE, error.out()));
  if (!pixbuf) {
    g_message("cannot load the header logo %s: %s", model.logoPath.c_str(),
              error ? error->message : "unknown error");
    return gtk_image_new();
  }
  // A surface of the screen's scale keeps the logo sharp on HiDPI screens.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      gdk_cairo_surface_create_from_pixbuf(pixbuf.get(), scale, nullptr), cairo_surface_destroy);
  return gtk_image_new_from_surface(surface.get());
}

}  // namespace

GtkWidget* makeLogoButton(const WindowModel& model, int scale) {
  GtkWidget* button = gtk_button_new();
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_button_set_image(GTK_BUTTON(button), logoImage(model, scale));
  gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
  gtk_widget_set_size_request(button, model.logoWidth, model.logoHeight);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_sensitive(button, FALSE);  // clicking the logo does nothing
  gtk_widget_set_can_focus(button, FALSE);

  GRef<GtkCssProvider> css = adoptGRef(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kFlatButtonCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(button),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  atk_object_set_name(gtk_widget_get_accessible(button), model.logoAccessibleLabel.c_str());
  gtk_widget_show(button);
  return button;
}

}  // namespace brevalo::gtk
