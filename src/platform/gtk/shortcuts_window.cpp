// The window listing the keyboard shortcuts, built from the model.

#include "platform/gtk/gtk_main_window.h"

namespace brevalo::gtk {

// The window is returned hidden, since "visible" is not set on it, and showing it is left to the
// caller. GTK itself holds the reference to a toplevel, so the pointer is borrowed. The model is
// read once here: a later change to it does not reach an existing window. `parent` must not be
// null.
GtkWidget* makeShortcutsWindow(const WindowModel& model, GtkWindow* parent) {
  GtkWidget* window = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW,              //
                                              "title", model.shortcutsTitle.c_str(),  //
                                              "modal", TRUE,                          //
                                              nullptr));
  gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  // One of the application's windows, like its alerts: focus moving to it
  // does not count as the application going to the background.
  if (GtkApplication* app = gtk_window_get_application(parent))
    gtk_window_set_application(GTK_WINDOW(window), app);
  // The parts inside the window are made visible one by one, because GTK 3 widgets start hidden
  // and nothing here calls gtk_widget_show_all().
  GtkWidget* section = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SECTION,             //
                                               "section-name", "shortcuts",            //
                                               "title", model.shortcutsTitle.c_str(),  //
                                               "visible", TRUE,                        //
                                               nullptr));
  for (const auto& group : model.shortcuts) {
    GtkWidget* box = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_GROUP,      //
                                             "title", group.title.c_str(),  //
                                             "visible", TRUE,               //
                                             nullptr));
    for (const auto& shortcut : group.shortcuts) {
      // `keys` has to be in GTK's accelerator syntax, in which a space separates alternatives for
      // the same line.
      GtkWidget* line = GTK_WIDGET(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT,           //
                                                "title", shortcut.title.c_str(),       //
                                                "accelerator", shortcut.keys.c_str(),  //
                                                "visible", TRUE,                       //
                                                nullptr));
      gtk_container_add(GTK_CONTAINER(box), line);
    }
    gtk_container_add(GTK_CONTAINER(section), box);
  }
  // The section goes in after its groups, because the window collects its search entries from a
  // section when it is added.
  gtk_container_add(GTK_CONTAINER(window), section);
  return window;
}

}  // namespace brevalo::gtk
