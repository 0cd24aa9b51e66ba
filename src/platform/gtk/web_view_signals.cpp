// What a web view asks the program: navigation and response policies,
// new windows, finished loads, the page's dialogs and file choosers.

#include <libsoup/soup.h>

#include "platform/gtk/gtk_web_view.h"

namespace brevalo::gtk {
namespace {

std::optional<std::string> requestUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

void answer(WebKitPolicyDecision* decision, PolicyDecision choice) {
  switch (choice) {
    case PolicyDecision::cancel:
      return webkit_policy_decision_ignore(decision);
    case PolicyDecision::allow:
      return webkit_policy_decision_use(decision);
    case PolicyDecision::download:
      return webkit_policy_decision_download(decision);
  }
}

std::optional<std::string> contentDisposition(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_list(headers, "Content-Disposition");
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

gboolean GtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      NavigationAction facts;
      facts.url = requestUri(action);
      facts.linkActivated = webkit_navigation_action_get_navigation_type(action) ==
                            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
      // The engine has no "should download" flag on navigations; a link with
      // a download attribute starts its download by itself.
      facts.proposesDownload = false;
      facts.userGesture = webkit_navigation_action_is_user_gesture(action);
      GRef<WebKitPolicyDecision> held = retainGRef(decision);
      self->events_.decideNavigation(self->id_, facts,
                                     [held](PolicyDecision choice) { answer(held.get(), choice); });
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Let the engine go on to "create", which never opens a window.
      webkit_policy_decision_use(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      bool showable = webkit_response_policy_decision_is_mime_type_supported(response);
      auto disposition = contentDisposition(webkit_response_policy_decision_get_response(response));
      answer(decision, self->events_.decideResponse(showable, disposition));
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* GtkWebView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  if (self->id_ == WebViewId::web && self->events_.acceptsNewWindow(requestUri(action))) {
    // The request itself, with its method and headers, goes into this view
    // and through the navigation policy like any other load.
    webkit_web_view_load_request(self->view(), webkit_navigation_action_get_request(action));
  }
  return nullptr;
}

namespace {

std::optional<std::string> currentUri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

}  // namespace

void GtkWebView::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loadFailed_ = false;
    self->loading_ = true;
    self->reportProgress();  // the bar shows from the start, whatever the estimate does next
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto url = currentUri(view);
  // Finished, failed or stopped alike: the load is over.
  self->loading_ = false;
  self->events_.loadProgress(self->id_, url, std::nullopt);
  g_debug("page finished: %s%s", url.value_or("").c_str(), self->loadFailed_ ? " (failed)" : "");
  // A failed load (no network, a TLS error, a load turned into a download)
  // is not a page that finished.
  if (!self->loadFailed_) self->events_.pageFinished(self->id_, url);
  self->context_.pageLoaded();
  self->loadPending_ = false;
  if (std::exchange(self->dropWhenLoaded_, false) && !self->isVisible()) self->dropPage();
}

void GtkWebView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  self->loadPending_ = false;
  self->dropWhenLoaded_ = false;
  // The process a hidden view gave up (dropPage) is no loss to report; the
  // signal may come after the view has been shown again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && self->dropping_) {
    self->dropping_ = false;
    return;
  }
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "terminated";
  g_message("web process of the %s view %s", self->id_ == WebViewId::web ? "web" : "home", why);
  self->loading_ = false;
  self->events_.loadProgress(self->id_, std::nullopt, std::nullopt);
  self->events_.webProcessTerminated(self->id_);
}

gboolean GtkWebView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (self->answersDialogs_ && type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    webkit_script_dialog_ref(dialog);
    self->events_.scriptAlert(webkit_script_dialog_get_message(dialog), [dialog] {
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
    return TRUE;
  }
  if (self->answersDialogs_ && type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_ref(dialog);
    self->events_.scriptConfirm(webkit_script_dialog_get_message(dialog), [dialog](bool yes) {
      webkit_script_dialog_confirm_set_confirmed(dialog, yes);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
    return TRUE;
  }
  // Every other dialog gets no window of ours: prompt() answers null, a
  // confirm in the local pages answers no, leaving a page is allowed.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  else if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  webkit_script_dialog_close(dialog);
  return TRUE;
}

gboolean GtkWebView::onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                   gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  GRef<WebKitFileChooserRequest> held = retainGRef(request);
  if (!self->answersDialogs_) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  self->events_.openPanel(webkit_file_chooser_request_get_select_multiple(request),
                          [held](std::vector<std::string> paths) {
                            if (paths.empty())
                              return webkit_file_chooser_request_cancel(held.get());
                            std::vector<const char*> list;
                            for (const auto& p : paths) list.push_back(p.c_str());
                            list.push_back(nullptr);
                            webkit_file_chooser_request_select_files(held.get(), list.data());
                          });
  return TRUE;
}

// The engine's estimate moves while a load is under way; it also moves when
// the view resets it after a load, which is not progress of any load.
void GtkWebView::onLoadProgress(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebView*>(data);
  if (self->loading_ || webkit_web_view_is_loading(self->view())) self->reportProgress();
}

void GtkWebView::reportProgress() {
  const double fraction = webkit_web_view_get_estimated_load_progress(view());
  g_debug("load progress %.2f", fraction);
  events_.loadProgress(id_, currentUri(view()), fraction);
}

void GtkWebView::attachSignals() {
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_.get(), "notify::estimated-load-progress", G_CALLBACK(onLoadProgress),
                   this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(
      view_.get(), "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
        static_cast<GtkWebView*>(data)->loadFailed_ = true;
        return FALSE;
      }),
      this);
  g_signal_connect(view_.get(), "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags,
                                  gpointer data) -> gboolean {
                     static_cast<GtkWebView*>(data)->loadFailed_ = true;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view_.get(), "run-file-chooser", G_CALLBACK(onFileChooser), this);
  // A page's own print() arrives here only where the print override is not
  // installed: in frames (the override is the main frame's) and in a main
  // frame whose document has not finished parsing. Neither prints: the
  // printPage message is the one way a page prints, and it checks the frame.
  // Handling the signal also keeps the engine from running its own dialog.
  g_signal_connect(
      view_.get(), "print",
      G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }),
      nullptr);
}

}  // namespace brevalo::gtk
