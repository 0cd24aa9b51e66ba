// Printing a web view through the desktop's print dialog.
//
// The engine's own webkit_print_operation_run_dialog() runs the dialog in a
// nested main loop; we show the same dialog asynchronously instead and hand
// the chosen printer, settings and page setup to the print operation.

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include "platform/gtk/gtk_web_view.h"

namespace brevalo::gtk {
namespace {

// The capabilities the engine's own dialog offers.
constexpr auto kCapabilities = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
    GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_COPIES |
    GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE);

// The print dialog that is open, if any; cleared when it is destroyed. A
// page that asks to print again and again gets the one dialog brought
// forward, never a pile of them.
GtkWidget* openDialog = nullptr;

void onResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* operation = static_cast<WebKitPrintOperation*>(data);
  if (response == GTK_RESPONSE_OK) {
    auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
    GRef<GtkPrintSettings> settings = adoptGRef(gtk_print_unix_dialog_get_settings(chooser));
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(chooser)) {
      gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
    }
    webkit_print_operation_set_print_settings(operation, settings.get());
    webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(chooser));
    webkit_print_operation_print(operation);
  }
  // Destroying the dialog drops the closure and with it our reference to
  // the operation; a running print job keeps its own.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void printWebView(WebKitWebView* view, GtkWindow* window) {
  runPrintDialog(adoptGRef(webkit_print_operation_new(view)), window);
}

void runPrintDialog(GRef<WebKitPrintOperation> operation, GtkWindow* window) {
  if (openDialog) {
    gtk_window_present(GTK_WINDOW(openDialog));
    return;
  }
  g_signal_connect(operation.get(), "failed",
                   G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     g_message("printing failed: %s", error->message);
                   }),
                   nullptr);

  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, window);
  auto* chooser = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_manual_capabilities(chooser, kCapabilities);
  gtk_print_unix_dialog_set_embed_page_setup(chooser, TRUE);
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation.get())) {
    gtk_print_unix_dialog_set_settings(chooser, settings);
  }
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation.get())) {
    gtk_print_unix_dialog_set_page_setup(chooser, setup);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (window) {
    if (GtkApplication* app = gtk_window_get_application(window)) {
      gtk_window_set_application(GTK_WINDOW(dialog), app);
    }
  }
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(onResponse), operation.leak(),
      [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
  openDialog = dialog;
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&openDialog));
  gtk_widget_show(dialog);
}

}  // namespace brevalo::gtk
