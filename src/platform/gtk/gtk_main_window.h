#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "platform/gtk/action_sink.h"
#include "platform/gtk/find_bar.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/web_context.h"
#include "platform/window.h"

namespace brevalo::gtk {

// A toolbar button: a text push button that sends one action.
class ToolbarButton : public Button {
 public:
  ToolbarButton(const ToolbarButtonModel& model, ActionSink& actions);
  ToolbarButton(const ToolbarButton&) = delete;
  ToolbarButton& operator=(const ToolbarButton&) = delete;
  ~ToolbarButton() override;

  GtkWidget* widget() const { return button_.get(); }

  void setVisible(bool visible) override { gtk_widget_set_visible(widget(), visible); }
  bool isVisible() const override { return gtk_widget_get_visible(widget()); }
  void setTitle(const std::string& title) override;
  std::string title() const override;

 private:
  GRef<GtkWidget> button_;
  Action action_;
  ActionSink& actions_;
};

// The main window: the toolbar strip on top, the two web views filling the
// area below it (`home` in front of `web`) with the thin load progress bar
// along their top edge, and the status panel centred on the whole content
// in front of everything. Closing the window hides it.
//
// The status panel is one set of widgets built with the window and shown
// with each new message: screen readers keep references to the accessibles
// of what they have read, and a panel destroyed and rebuilt under them would
// leave those pointing at widgets that are gone. While the panel shows, the
// keyboard focus is on its retry button; when it goes, the focus returns to
// the page shown in its place.
class GtkMainWindow : public MainWindow {
 public:
  GtkMainWindow(GtkApplication* app, const WindowModel& model, const WebContext& context,
                ActionSink& actions, WebEvents& events);
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;
  ~GtkMainWindow() override;

  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }

  WebView& web() override { return *web_; }
  WebView& home() override { return *home_; }
  CookieStore& cookies() override { return cookies_; }
  Button& resumeButton() override { return *resume_; }
  Button& noticesButton() override { return *notices_; }
  void present() override;
  void presentWithActivationToken(const std::string& activationToken) override;
  void showStatusPanel(const std::string& message, bool retryButton) override;
  void removeStatusPanel() override;
  void setLoadProgress(std::optional<double> fraction) override;
  void alert(const std::string& message, const std::string& informative,
             const std::vector<std::string>& buttons, std::function<void(int)> done) override;
  void savePanel(const std::string& suggestedName,
                 std::function<void(std::optional<std::string>)> done) override;
  void openPanel(bool multiple, std::function<void(std::vector<std::string>)> done) override;

  // The find bar above the page shown, with the focus in its field.
  void showFindBar();
  FindBar& findBar() { return *findBar_; }
  // The keyboard shortcuts window, in front of this one.
  void showShortcuts();

 private:
  GtkWidget* buildToolbar(const WindowModel& model);
  GtkWidget* buildContent(const WindowModel& model);
  GtkWidget* buildStatusPanel();
  void attachWindowSignals();
  void placePanel(GdkRectangle* allocation);
  void pageShown(GtkWidget* view);
  // Ctrl with the mouse wheel or a touchpad: a zoom step; whether it was one.
  bool zoomByWheel(GdkEventScroll* event);

  ActionSink& actions_;
  GRef<GtkWidget> window_;
  GtkWidget* root_ = nullptr;  // the overlay holding the content and the status panel
  std::unique_ptr<GtkWebView> web_;
  std::unique_ptr<GtkWebView> home_;
  WebCookieStore& cookies_;
  std::unique_ptr<ToolbarButton> resume_;
  std::unique_ptr<ToolbarButton> logout_;
  std::unique_ptr<ToolbarButton> notices_;
  GtkWidget* progress_ = nullptr;  // the load progress bar along the top of the content
  GtkWidget* panel_ = nullptr;     // hidden while no status panel is shown
  GtkWidget* panelMessage_ = nullptr;
  GtkWidget* retry_ = nullptr;
  int panelMaxWidth_;
  int panelSpacing_;
  std::string retryTitle_;
  // The panel went away while it held the focus (or nothing did): the page
  // shown next takes it.
  bool focusToPage_ = false;
  double wheelZoom_ = 0;  // smooth scrolling with Ctrl not yet a whole step
  std::unique_ptr<FindBar> findBar_;
  WindowModel shortcutsModel_;      // what the shortcuts window lists
  GtkWidget* shortcuts_ = nullptr;  // the shortcuts window, once it was shown
};

// Shows a modal alert on `parent` without blocking the main loop; see
// MainWindow::alert.
void showAlert(GtkWindow* parent, const std::string& message, const std::string& informative,
               const std::vector<std::string>& buttons, std::function<void(int)> done);

// The header logo: a flat, insensitive image button of a fixed size showing
// the picture at `path` scaled proportionally to fit.
GtkWidget* makeLogoButton(const WindowModel& model, int scale);

// The keyboard shortcuts window listing `model.shortcuts`, for `parent`.
GtkWidget* makeShortcutsWindow(const WindowModel& model, GtkWindow* parent);

}  // namespace brevalo::gtk
