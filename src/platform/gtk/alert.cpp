// Modal alerts that answer through a callback instead of blocking.

#include <memory>
#include <utility>

#include "platform/gtk/gtk_main_window.h"

namespace brevalo::gtk {
namespace {

constexpr const char* kDefaultButton = "Tamam";

struct PendingAlert {
  std::function<void(int)> done;
  int buttonCount = 0;
};

void onResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<PendingAlert*>(data);
  // Button responses are their indexes. Escape and the window's close
  // button give GTK_RESPONSE_DELETE_EVENT: the answer of the cancel button,
  // the last one (the only one of a single-button alert). Anything else
  // is reported as -1.
  int index = response >= 0 && response < pending->buttonCount ? response : -1;
  if (response == GTK_RESPONSE_DELETE_EVENT) index = pending->buttonCount - 1;
  auto done = std::move(pending->done);
  pending->done = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `pending`
  if (done) done(index);
}

}  // namespace

void showAlert(GtkWindow* parent, const std::string& message, const std::string& informative,
               const std::vector<std::string>& buttons, std::function<void(int)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", message.c_str());
  if (!informative.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
  }
  std::vector<std::string> titles = buttons;
  if (titles.empty()) titles.push_back(kDefaultButton);
  for (int i = 0; i < static_cast<int>(titles.size()); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), titles[i].c_str(), i);
  }
  // The first button is the default one, chosen by Return and focused
  // when the alert opens.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // An alert has no title of its own; screen readers name it by its message.
  AtkObject* accessible = gtk_widget_get_accessible(dialog);
  atk_object_set_name(accessible, message.c_str());
  if (!informative.empty()) atk_object_set_description(accessible, informative.c_str());
  if (parent) {
    if (GtkApplication* app = gtk_window_get_application(parent)) {
      gtk_window_set_application(GTK_WINDOW(dialog), app);
    }
  }

  auto* pending = new PendingAlert{std::move(done), static_cast<int>(titles.size())};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(onResponse), pending,
      [](gpointer data, GClosure*) { delete static_cast<PendingAlert*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace brevalo::gtk
