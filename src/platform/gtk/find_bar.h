#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::gtk {

// The bar above the page that finds text in it: typing highlights the
// matches, Enter and F3 go to the next one, Shift with them to the one
// before, and Escape closes the bar and clears the highlights. It says where
// it is ("3 / 12") or that the text is not on the page. The engine's find
// controller of the view shown does the finding.
class FindBar {
 public:
  // `shownView` names the view the user sees when the bar opens.
  FindBar(const std::string& fieldLabel, std::string notFound,
          std::function<WebKitWebView*()> shownView);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;
  ~FindBar();

  GtkWidget* widget() const { return bar_.get(); }
  // Opens the bar with the focus in its field, its text selected.
  void open();
  void close();
  bool isOpen() const;
  // Moves to the next (or previous) match of the text in the field.
  void next(bool backwards);
  // F3 and Shift+F3 anywhere in `window` while the bar is open.
  bool handleWindowKey(GdkEventKey* event);
  // What the bar says: "3 / 12", the not-found text, or "".
  std::string place() const { return gtk_label_get_text(GTK_LABEL(place_)); }
  GtkWidget* field() const { return entry_; }

 private:
  void search();
  void found(guint count);
  void notFound();
  void showPlace();
  void watch(WebKitWebView* view);

  GRef<GtkWidget> bar_;
  GtkWidget* entry_ = nullptr;
  GtkWidget* place_ = nullptr;  // "3 / 12" or the not-found text
  std::string notFound_;
  std::function<WebKitWebView*()> shownView_;
  GRef<WebKitWebView> view_;  // the view searched now
  guint count_ = 0;
  guint index_ = 0;      // 1-based position of the current match; 0 = none
  bool moving_ = false;  // next() asked the engine for another match
};

}  // namespace brevalo::gtk
