/*
 * Searches the web view the user sees and shows the position among the matches. Typing runs
 * search(), which asks that view's find controller; the controller answers later through its
 * signals, in found() or notFound(), and those set the count and the label. next() moves the index
 * itself and sets `moving_`, so that the answer to a move is not taken for the result of a new
 * search. watch() ties the bar to one view at a time and must run before a search, because it
 * connects the handlers that receive the answers.
 */
#include "platform/gtk/find_bar.h"

#include <utility>

namespace brevalo::gtk {
namespace {

constexpr guint kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// True when Shift is the sole modifier. The mask drops lock keys, so Shift with Num Lock on still
// counts, while Ctrl+Shift does not and moves forwards.
bool shifted(const GdkEventKey* event) {
  return (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_SHIFT_MASK;
}

}  // namespace

FindBar::FindBar(const std::string& fieldLabel, std::string notFound,
                 std::function<WebKitWebView*()> shownView)
    : bar_(retainGRef(gtk_search_bar_new())),
      notFound_(std::move(notFound)),
      shownView_(std::move(shownView)) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  entry_ = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), fieldLabel.c_str());
  atk_object_set_name(gtk_widget_get_accessible(entry_), fieldLabel.c_str());
  place_ = gtk_label_new(nullptr);
  // Reserves room for ten characters, so the label keeps its width while a short text such as "3 /
  // 12" changes.
  gtk_label_set_width_chars(GTK_LABEL(place_), 10);
  gtk_label_set_xalign(GTK_LABEL(place_), 0);
  // A screen reader hears the place as it changes.
  atk_object_set_role(gtk_widget_get_accessible(place_), ATK_ROLE_STATUSBAR);
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), place_, FALSE, FALSE, 0);
  gtk_widget_show_all(row);
  gtk_container_add(GTK_CONTAINER(bar_.get()), row);
  // The entry sits inside `row`, not directly in the bar, so the bar has to be told which entry is
  // its own.
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_.get()), GTK_ENTRY(entry_));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_.get()), TRUE);
  gtk_widget_show(bar_.get());

  g_signal_connect(entry_, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                     static_cast<FindBar*>(self)->search();
                   }),
                   this);
  // Enter: the next match; Shift+Enter and F3 with or without Shift are
  // answered here too, since the field has the focus while typing.
  g_signal_connect(entry_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                     auto* bar = static_cast<FindBar*>(self);
                     if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
                       bar->next(shifted(event));
                       return TRUE;
                     }
                     // False lets the key go on to the entry, which is how ordinary typing still
                     // reaches the field.
                     return bar->handleWindowKey(event);
                   }),
                   this);
  // GtkSearchEntry emits these two signals for its own key bindings, Ctrl+G and Ctrl+Shift+G by
  // default.
  g_signal_connect(entry_, "next-match", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                     static_cast<FindBar*>(self)->next(false);
                   }),
                   this);
  g_signal_connect(entry_, "previous-match", G_CALLBACK(+[](GtkSearchEntry*, gpointer self) {
                     static_cast<FindBar*>(self)->next(true);
                   }),
                   this);
  // Escape in the field, or the close button: the bar goes, and with it the
  // highlights.
  g_signal_connect(bar_.get(), "notify::search-mode-enabled",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* bar = static_cast<FindBar*>(self);
                     if (!bar->isOpen()) bar->close();
                   }),
                   this);
}

// The handlers hold a bare `this`, so they are disconnected before the members go. `entry_` is a
// borrowed pointer into the widget tree under `bar_`; the owner therefore drops the FindBar before
// it destroys the window, as GtkMainWindow's destructor does.
FindBar::~FindBar() {
  g_signal_handlers_disconnect_by_data(entry_, this);
  g_signal_handlers_disconnect_by_data(bar_.get(), this);
  watch(nullptr);
}

bool FindBar::isOpen() const { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_.get())); }

// When the bar is already open on the same view, the count and position stay and the text is just
// selected again, ready to be typed over. After close() `view_` is empty, so reopening over a page
// searches anew.
void FindBar::open() {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), TRUE);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  // The page shown may have changed since the last search.
  if (shownView_() != view_.get()) search();
}

void FindBar::close() {
  // Turning the mode off fires the notify handler, which calls close() again from inside this
  // call. That inner run sees the bar closed and does the whole clean-up, so the outer one finds
  // `view_` empty and repeats just the harmless resets.
  if (isOpen()) gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), FALSE);
  if (view_) {
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_.get()));
    // The keyboard goes back to the page.
    gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
  }
  watch(nullptr);
  count_ = index_ = 0;
  gtk_label_set_text(GTK_LABEL(place_), "");
}

void FindBar::watch(WebKitWebView* view) {
  // Returning early for the same view keeps the handlers from being connected twice, which would
  // run found() twice for one answer.
  if (view == view_.get()) return;
  if (view_) {
    auto* old = webkit_web_view_get_find_controller(view_.get());
    // The old view's highlights and handlers go while `view_` still holds a reference to it.
    webkit_find_controller_search_finish(old);
    g_signal_handlers_disconnect_by_data(old, this);
  }
  view_ = view ? retainGRef(view) : GRef<WebKitWebView>();
  if (!view) return;
  auto* controller = webkit_web_view_get_find_controller(view);
  g_signal_connect(controller, "found-text",
                   G_CALLBACK(+[](WebKitFindController*, guint count, gpointer self) {
                     static_cast<FindBar*>(self)->found(count);
                   }),
                   this);
  g_signal_connect(controller, "failed-to-find-text",
                   G_CALLBACK(+[](WebKitFindController*, gpointer self) {
                     static_cast<FindBar*>(self)->notFound();
                   }),
                   this);
}

void FindBar::search() {
  watch(shownView_());
  if (!view_) return;
  auto* controller = webkit_web_view_get_find_controller(view_.get());
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  count_ = index_ = 0;
  // A move still waiting for its answer must not make found() ignore the count of this new search.
  moving_ = false;
  if (!text || !*text) {
    webkit_find_controller_search_finish(controller);
    gtk_label_set_text(GTK_LABEL(place_), "");
    return;
  }
  // The limit is the largest possible because the reported count is shown as the total.
  webkit_find_controller_search(controller, text, kFindOptions, G_MAXUINT);
}

// Does nothing until a search has found something. The index wraps as the engine does: with 12
// matches, forwards from 12 gives 1, and backwards from 1 gives 12.
void FindBar::next(bool backwards) {
  if (!view_ || count_ == 0) return;
  auto* controller = webkit_web_view_get_find_controller(view_.get());
  // Set before the engine is asked, so the flag is in place whenever the answer comes.
  moving_ = true;
  if (backwards) {
    index_ = index_ <= 1 ? count_ : index_ - 1;
    webkit_find_controller_search_previous(controller);
  } else {
    index_ = index_ >= count_ ? 1 : index_ + 1;
    webkit_find_controller_search_next(controller);
  }
  showPlace();
}

// A new search lands on the first match. Moving to another match reports
// a count of its own (one match, the one it went to): the place was moved
// by next() and the count stays the search's.
void FindBar::found(guint count) {
  // Going from match 3 to 4 of 12 reports a count of 1; without the flag the label would fall back
  // to "1 / 1" instead of "4 / 12". The exchange clears the flag, so it covers one answer.
  if (std::exchange(moving_, false)) return showPlace();
  index_ = 1;
  count_ = count;
  showPlace();
}

// With the count at 0, next() stays idle until another search succeeds.
void FindBar::notFound() {
  count_ = index_ = 0;
  moving_ = false;
  gtk_label_set_text(GTK_LABEL(place_), notFound_.c_str());
}

void FindBar::showPlace() {
  std::string text = std::to_string(index_) + " / " + std::to_string(count_);
  gtk_label_set_text(GTK_LABEL(place_), text.c_str());
}

// Serves both the field's key handler and the window's. While the bar is open F3 is consumed even
// when there is no match to go to.
bool FindBar::handleWindowKey(GdkEventKey* event) {
  if (event->keyval != GDK_KEY_F3 || !isOpen()) return false;
  next(shifted(event));
  return true;
}

}  // namespace brevalo::gtk
