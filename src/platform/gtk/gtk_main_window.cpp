#include "platform/gtk/gtk_main_window.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>
#include <utility>

namespace brevalo::gtk {

ToolbarButton::ToolbarButton(const ToolbarButtonModel& model, ActionSink& actions)
    : button_(retainGRef(gtk_button_new_with_label(model.title.c_str()))),
      action_(model.action),
      actions_(actions) {
  // Push buttons keep their own height and sit in the middle of the strip.
  gtk_widget_set_valign(widget(), GTK_ALIGN_CENTER);
  gtk_widget_set_visible(widget(), model.visible);
  g_signal_connect(widget(), "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     auto* button = static_cast<ToolbarButton*>(self);
                     button->actions_.dispatch(button->action_);
                   }),
                   this);
}

ToolbarButton::~ToolbarButton() { g_signal_handlers_disconnect_by_data(widget(), this); }

void ToolbarButton::setTitle(const std::string& title) {
  gtk_button_set_label(GTK_BUTTON(widget()), title.c_str());
}

std::string ToolbarButton::title() const {
  const char* label = gtk_button_get_label(GTK_BUTTON(widget()));
  return label ? label : "";
}

GtkMainWindow::GtkMainWindow(GtkApplication* app, const WindowModel& model,
                             const WebContext& context, ActionSink& actions, WebEvents& events)
    : actions_(actions),
      window_(retainGRef(gtk_application_window_new(app))),
      cookies_(context.cookies()),
      panelMaxWidth_(model.statusPanelMaxWidth),
      panelSpacing_(model.statusPanelSpacing),
      retryTitle_(model.retryTitle) {
  GtkWindow* win = window();
  gtk_window_set_title(win, model.title.c_str());
  gtk_window_set_default_size(win, model.width, model.height);
  GdkGeometry geometry{};
  geometry.min_width = model.minWidth;
  geometry.min_height = model.minHeight;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  web_ = std::make_unique<GtkWebView>(context, model.web, win, WebViewId::web, events);
  home_ = std::make_unique<GtkWebView>(context, model.home, win, WebViewId::home, events);
  resume_ = std::make_unique<ToolbarButton>(model.resume, actions);
  logout_ = std::make_unique<ToolbarButton>(model.logout, actions);
  notices_ = std::make_unique<ToolbarButton>(model.notices, actions);
  findBar_ = std::make_unique<FindBar>(model.findLabel, model.findNotFound, [this] {
    return gtk_widget_get_visible(home_->widget()) ? home_->view() : web_->view();
  });
  shortcutsModel_.shortcutsTitle = model.shortcutsTitle;
  shortcutsModel_.shortcuts = model.shortcuts;

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), buildToolbar(model), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), findBar_->widget(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), buildContent(model), TRUE, TRUE, 0);
  gtk_widget_show(column);

  root_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(root_), column);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_), buildStatusPanel());
  gtk_widget_show(root_);
  gtk_container_add(GTK_CONTAINER(win), root_);
  // The keyboard starts on the page, not on the first toolbar button.
  gtk_window_set_focus(win, home_->widget());
  attachWindowSignals();
}

GtkMainWindow::~GtkMainWindow() {
  if (shortcuts_) gtk_widget_destroy(shortcuts_);
  // The bar lets go of its widgets and the page before they are destroyed.
  findBar_.reset();
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(root_, this);
  g_signal_handlers_disconnect_by_data(retry_, this);
  g_signal_handlers_disconnect_by_data(web_->widget(), this);
  g_signal_handlers_disconnect_by_data(home_->widget(), this);
  gtk_widget_destroy(window_.get());
}

GtkWidget* GtkMainWindow::buildToolbar(const WindowModel& model) {
  GtkWidget* strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, model.toolbarSpacing);
  // The margins lie outside a widget's size request, so the strip asks for
  // what is left of its fixed height inside them.
  int inner = std::max(0, model.toolbarHeight - model.insetTop - model.insetBottom);
  gtk_widget_set_size_request(strip, -1, inner);
  gtk_widget_set_margin_top(strip, model.insetTop);
  gtk_widget_set_margin_bottom(strip, model.insetBottom);
  gtk_widget_set_margin_start(strip, model.insetLeft);
  gtk_widget_set_margin_end(strip, model.insetRight);

  GtkWidget* logo = makeLogoButton(model, gtk_widget_get_scale_factor(window_.get()));
  gtk_box_pack_start(GTK_BOX(strip), logo, FALSE, FALSE, 0);
  GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(spacer, TRUE);
  gtk_widget_show(spacer);
  gtk_box_pack_start(GTK_BOX(strip), spacer, TRUE, TRUE, 0);
  for (auto* button : {resume_.get(), logout_.get(), notices_.get()}) {
    gtk_box_pack_start(GTK_BOX(strip), button->widget(), FALSE, FALSE, 0);
  }
  gtk_widget_show(strip);
  return strip;
}

namespace {

// A few pixels tall, laid over the page rather than pushing it down, so the
// page does not jump when a load starts and ends.
constexpr const char* kProgressCss =
    "progressbar.brevalo-load-progress trough,"
    "progressbar.brevalo-load-progress progress { min-height: 3px; }"
    "progressbar.brevalo-load-progress trough { background: transparent; border: none; }";

GtkWidget* makeLoadProgressBar(const std::string& label) {
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
  GtkStyleContext* style = gtk_widget_get_style_context(bar);
  gtk_style_context_add_class(style, GTK_STYLE_CLASS_OSD);
  gtk_style_context_add_class(style, "brevalo-load-progress");
  GRef<GtkCssProvider> css = adoptGRef(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kProgressCss, -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  atk_object_set_name(gtk_widget_get_accessible(bar), label.c_str());
  return bar;
}

}  // namespace

GtkWidget* GtkMainWindow::buildContent(const WindowModel& model) {
  GtkWidget* area = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(area), web_->widget());
  gtk_overlay_add_overlay(GTK_OVERLAY(area), home_->widget());
  progress_ = makeLoadProgressBar(model.loadProgressLabel);
  gtk_overlay_add_overlay(GTK_OVERLAY(area), progress_);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(area), progress_, TRUE);
  gtk_widget_show(web_->widget());
  gtk_widget_show(home_->widget());
  gtk_widget_show(area);
  return area;
}

// The panel: the message, and below it the retry button when asked for.
// Screen readers hear it as a notification named by its message, and the
// button is described by the message it retries.
GtkWidget* GtkMainWindow::buildStatusPanel() {
  panel_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, panelSpacing_);
  gtk_widget_set_halign(panel_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(panel_, GTK_ALIGN_CENTER);
  atk_object_set_role(gtk_widget_get_accessible(panel_), ATK_ROLE_NOTIFICATION);

  panelMessage_ = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(panelMessage_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(panelMessage_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_justify(GTK_LABEL(panelMessage_), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(panelMessage_), FALSE);
  gtk_widget_show(panelMessage_);
  gtk_box_pack_start(GTK_BOX(panel_), panelMessage_, FALSE, FALSE, 0);

  retry_ = gtk_button_new_with_label(retryTitle_.c_str());
  gtk_widget_set_halign(retry_, GTK_ALIGN_CENTER);
  g_signal_connect(retry_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<GtkMainWindow*>(self)->actions_.dispatch(Action::retrySession);
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(panel_), retry_, FALSE, FALSE, 0);
  // Built hidden; showStatusPanel shows it.
  return panel_;
}

void GtkMainWindow::setLoadProgress(std::optional<double> fraction) {
  if (!fraction) return gtk_widget_hide(progress_);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), *fraction);
  gtk_widget_show(progress_);
}

void GtkMainWindow::attachWindowSignals() {
  // Closing the window only hides it; the program keeps running.
  g_signal_connect(window_.get(), "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   this);
  // F3 moves through the matches wherever the focus is, while the find bar
  // is open.
  g_signal_connect(window_.get(), "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                     return static_cast<GtkMainWindow*>(self)->findBar_->handleWindowKey(event);
                   }),
                   this);
  g_signal_connect(root_, "get-child-position",
                   G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                  gpointer self) -> gboolean {
                     auto* window = static_cast<GtkMainWindow*>(self);
                     if (child != window->panel_) return FALSE;
                     window->placePanel(allocation);
                     return TRUE;
                   }),
                   this);
  for (GtkWidget* view : {web_->widget(), home_->widget()}) {
    // Ctrl with the wheel zooms, before the page sees the wheel.
    g_signal_connect(view, "scroll-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer self) -> gboolean {
                       return static_cast<GtkMainWindow*>(self)->zoomByWheel(event);
                     }),
                     this);
    g_signal_connect_after(view, "show", G_CALLBACK(+[](GtkWidget* shown, gpointer self) {
                             static_cast<GtkMainWindow*>(self)->pageShown(shown);
                           }),
                           this);
  }
}

bool GtkMainWindow::zoomByWheel(GdkEventScroll* event) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return false;
  double dy = 0;
  if (event->direction == GDK_SCROLL_UP) dy = -1;
  if (event->direction == GDK_SCROLL_DOWN) dy = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) {
    // A touchpad sends many small steps: one zoom step per notch's worth.
    wheelZoom_ += event->delta_y;
    if (std::abs(wheelZoom_) < 1) return true;
    dy = wheelZoom_;
    wheelZoom_ = 0;
  }
  if (dy < 0) actions_.dispatch(Action::zoomIn);
  if (dy > 0) actions_.dispatch(Action::zoomOut);
  return true;
}

void GtkMainWindow::showFindBar() {
  if (!gtk_widget_get_visible(home_->widget()) && !gtk_widget_get_visible(web_->widget())) return;
  findBar_->open();
}

// Built once and hidden when closed (Escape, its close button): screen
// readers keep the accessibles of what they read, and a window destroyed
// under them would leave those pointing at widgets that are gone.
void GtkMainWindow::showShortcuts() {
  if (!shortcuts_) {
    shortcuts_ = makeShortcutsWindow(shortcutsModel_, window());
    g_signal_connect(shortcuts_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  }
  gtk_window_present(GTK_WINDOW(shortcuts_));
}

void GtkMainWindow::pageShown(GtkWidget* view) {
  if (!std::exchange(focusToPage_, false)) return;
  gtk_widget_grab_focus(view);
}

void GtkMainWindow::present() {
  guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
  // Without an input event to go by, the X server's clock gives a timestamp
  // that lets the window take the focus from another application.
  GdkWindow* surface = gtk_widget_get_window(window_.get());
  if (time == GDK_CURRENT_TIME && surface && GDK_IS_X11_WINDOW(surface)) {
    time = gdk_x11_get_server_time(surface);
  }
#endif
  gtk_window_present_with_time(window(), time);
  // An open alert of this window comes to the front with it, so asking
  // something again shows the question already waiting for an answer.
  auto toplevels = adoptGUnique(gtk_window_list_toplevels());
  for (GList* node = toplevels.get(); node; node = node->next) {
    auto* other = GTK_WINDOW(node->data);
    if (other != window() && gtk_window_get_transient_for(other) == window() &&
        gtk_window_get_modal(other) && gtk_widget_get_visible(GTK_WIDGET(other)))
      gtk_window_present_with_time(other, time);
  }
}

// On Wayland the token becomes the display's startup notification id, which
// GTK hands to the compositor (xdg-activation) at the window's next focus
// request: that is what lets the window come forward instead of the
// compositor only telling the user that it is ready. Setting it as the
// window's startup id there would first report the startup complete to the
// compositor, which may spend the token. Elsewhere it is the window's startup
// id, and the focus is taken as present() does.
void GtkMainWindow::presentWithActivationToken(const std::string& activationToken) {
  if (!activationToken.empty()) {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(window_.get());
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, activationToken.c_str());
      return present();
    }
#endif
    gtk_window_set_startup_id(window(), activationToken.c_str());
  }
  present();
}

// A panel shown again is hidden first: its message is read out anew, as
// for a panel that was not there before.
void GtkMainWindow::showStatusPanel(const std::string& message, bool retryButton) {
  gtk_widget_hide(panel_);
  focusToPage_ = false;
  gtk_label_set_text(GTK_LABEL(panelMessage_), message.c_str());
  atk_object_set_name(gtk_widget_get_accessible(panel_), message.c_str());
  atk_object_set_description(gtk_widget_get_accessible(retry_), message.c_str());
  gtk_widget_set_visible(retry_, retryButton);
  gtk_widget_show(panel_);
  if (retryButton) gtk_widget_grab_focus(retry_);
}

void GtkMainWindow::removeStatusPanel() {
  if (!gtk_widget_get_visible(panel_)) return;
  GtkWidget* focus = gtk_window_get_focus(window());
  focusToPage_ = !focus || focus == panel_ || gtk_widget_is_ancestor(focus, panel_);
  gtk_widget_hide(panel_);
}

// Centres the panel on the whole content at its natural width, but never
// wider than the maximum or the window, and as tall as it needs at that width.
void GtkMainWindow::placePanel(GdkRectangle* allocation) {
  GtkAllocation area;
  gtk_widget_get_allocation(root_, &area);
  int minWidth = 0, naturalWidth = 0;
  gtk_widget_get_preferred_width(panel_, &minWidth, &naturalWidth);
  int width = std::max(minWidth, std::min({naturalWidth, panelMaxWidth_, area.width}));
  int minHeight = 0, naturalHeight = 0;
  gtk_widget_get_preferred_height_for_width(panel_, width, &minHeight, &naturalHeight);
  allocation->width = width;
  allocation->height = naturalHeight;
  allocation->x = (area.width - width) / 2;
  allocation->y = (area.height - naturalHeight) / 2;
}

void GtkMainWindow::alert(const std::string& message, const std::string& informative,
                          const std::vector<std::string>& buttons, std::function<void(int)> done) {
  showAlert(window(), message, informative, buttons, std::move(done));
}

}  // namespace brevalo::gtk
