#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/load_watchdog.h"
#include "platform/gtk/script_messages.h"
#include "platform/gtk/web_context.h"
#include "platform/gtk/web_events.h"
#include "platform/ui_model.h"
#include "platform/web_view.h"

namespace brevalo::gtk {

// One embedded web view on the shared context, with its own user content
// manager carrying the model's script message handlers and user scripts.
//
// The local page view (`home`) gives up its web process while it is hidden:
// it sits behind the service page for most of a session, and a second web
// process would hold a whole page's memory for nothing. It loads its page
// again when it is shown, reloaded or given a new page; until then it still
// reports the page it showed as its current URL.
class GtkWebView : public WebView {
 public:
  // How long a load of `web` may go without progress before it is stopped.
  static constexpr std::chrono::milliseconds kLoadTimeout{60000};

  // `window` is the window the print dialog attaches to; `events` receives
  // what the engine asks of this view, known to it as `id`.
  GtkWebView(const WebContext& context, const WebViewModel& model, GtkWindow* window, WebViewId id,
             WebEvents& events, std::chrono::milliseconds loadTimeout = kLoadTimeout);
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;
  ~GtkWebView() override;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* view() const { return view_.get(); }

  void loadUrl(const std::string& url) override;
  void loadFile(const std::string& path, const std::string& readAccessDir) override;
  std::optional<std::string> currentUrl() const override;
  void reload() override;
  void callFunction(const std::string& name, const std::string& jsonArgument) override;
  void print() override;
  void setVisible(bool visible) override;
  bool isVisible() const override;
  void setZoom(int percent) override;

 private:
  void loadUri(const std::string& url);
  void addUserContent(const WebViewModel& model);
  void dropPage();
  bool restorePage();
  void attachSignals();
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void onLoadProgress(GObject*, GParamSpec*, gpointer self);
  void reportProgress();
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);

  GRef<WebKitUserContentManager> content_;
  GRef<WebKitWebView> view_;
  ScriptMessageConnection scriptMessages_;
  GtkWindow* window_;
  WebViewId id_;
  const WebContext& context_;
  WebEvents& events_;
  bool answersDialogs_;
  bool loadFailed_ = false;
  bool loading_ = false;  // between a load's start and its end
  // The page whose web process was ended while hidden; empty = none.
  std::string droppedUrl_;
  bool dropping_ = false;  // until the engine reports the process dropPage() ended
  // A load asked of the engine that has not ended yet: its web process may
  // still be starting.
  bool loadPending_ = false;
  // Hidden while a load was pending: the page is dropped once it has loaded.
  bool dropWhenLoaded_ = false;
  std::unique_ptr<LoadWatchdog> watchdog_;  // `web` only; the local pages do not hang
};

// Shows the print dialog for `view` without blocking the main loop; the page
// is printed when the user confirms it.
void printWebView(WebKitWebView* view, GtkWindow* window);
void runPrintDialog(GRef<WebKitPrintOperation> operation, GtkWindow* window);

}  // namespace brevalo::gtk
