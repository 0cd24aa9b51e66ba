// Save and open dialogs for downloads and upload fields. They run without
// blocking the main loop and answer through their callbacks.

#include "platform/gtk/gtk_main_window.h"

namespace brevalo::gtk {
namespace {

// Keeps the dialog alive until it answers, and the callback with it.
template <typename Done>
struct PendingPanel {
  GRef<GtkFileChooserNative> chooser;
  Done done;
};

// Takes over the caller's reference to `raw` and returns as soon as the dialog is shown. `answer`
// runs later, from the main loop, and turns the chooser's state into the argument of `done`. It is
// a plain function pointer, so the lambdas passed for it cannot capture and get the callback as a
// parameter.
template <typename Done>
void runPanel(GtkFileChooserNative* raw, Done done,
              void (*answer)(GtkFileChooser*, bool accepted, Done&)) {
  auto* pending = new PendingPanel<Done>{adoptGRef(raw), std::move(done)};
  struct Thunk {
    PendingPanel<Done>* pending;
    void (*answer)(GtkFileChooser*, bool, Done&);
  };
  // The thunk belongs to the signal handler, whose destroy notify deletes it. It merely points to
  // `pending`: if it owned it, dialog, handler and reference would keep each other alive.
  auto* thunk = new Thunk{pending, answer};
  g_signal_connect_data(
      raw, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        auto* t = static_cast<Thunk*>(data);
        // The answer is read before the dialog is destroyed. A response other than ACCEPT, such as
        // closing the dialog, counts as cancelled.
        t->answer(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT, t->pending->done);
        gtk_native_dialog_destroy(dialog);
        // Releasing our reference may finalize the dialog (and this handler's
        // data), so it happens last, from an idle.
        g_idle_add(
            +[](gpointer p) -> gboolean {
              delete static_cast<PendingPanel<Done>*>(p);
              return G_SOURCE_REMOVE;
            },
            t->pending);
      }),
      thunk, [](gpointer data, GClosure*) { delete static_cast<Thunk*>(data); }, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(raw), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(raw));
}

}  // namespace

// `done` gets nullopt when the user cancels, and also when the chosen place has no local path.
void GtkMainWindow::savePanel(const std::string& suggestedName,
                              std::function<void(std::optional<std::string>)> done) {
  auto* chooser = gtk_file_chooser_native_new("Kaydet", window(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                              "Kaydet", "Vazgeç");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!suggestedName.empty())
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggestedName.c_str());
  runPanel<std::function<void(std::optional<std::string>)>>(
      chooser, std::move(done),
      [](GtkFileChooser* c, bool accepted, std::function<void(std::optional<std::string>)>& d) {
        std::optional<std::string> path;
        if (accepted) {
          GUnique<char> file(gtk_file_chooser_get_filename(c));
          if (file) path = file.get();
        }
        // Calling an empty std::function would throw, so a missing callback is skipped.
        if (d) d(path);
      });
}

// `done` gets an empty vector on cancel, and at most one path when `multiple` is false.
void GtkMainWindow::openPanel(bool multiple, std::function<void(std::vector<std::string>)> done) {
  auto* chooser = gtk_file_chooser_native_new("Dosya seç", window(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                              "Seç", "Vazgeç");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  runPanel<std::function<void(std::vector<std::string>)>>(
      chooser, std::move(done),
      [](GtkFileChooser* c, bool accepted, std::function<void(std::vector<std::string>)>& d) {
        std::vector<std::string> paths;
        if (accepted) {
          GSList* files = gtk_file_chooser_get_filenames(c);
          for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
          }
          // Frees the list together with its strings, which the vector has copied by now. An empty
          // list is null, and both the loop and this call accept that.
          g_slist_free_full(files, g_free);
        }
        if (d) d(paths);
      });
}

}  // namespace brevalo::gtk
