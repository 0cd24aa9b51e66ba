#include "platform/gtk/gtk_web_view.h"

#include <algorithm>
#include <utility>

#include "common/control_bytes.h"

namespace brevalo::gtk {

template <>
struct GDeleter<WebKitUserScript> {
  void operator()(WebKitUserScript* p) const { webkit_user_script_unref(p); }
};

GtkWebView::GtkWebView(const WebContext& context, const WebViewModel& model, GtkWindow* window,
                       WebViewId id, WebEvents& events, std::chrono::milliseconds loadTimeout)
    : content_(adoptGRef(webkit_user_content_manager_new())),
      window_(window),
      id_(id),
      context_(context),
      events_(events),
      answersDialogs_(model.answersDialogs) {
  addUserContent(model);
  view_ = adoptGRef(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                    //
                                                 "web-context", context.get(),            //
                                                 "user-content-manager", content_.get(),  //
                                                 nullptr)));
  if (!context.compositing()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_.get()),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  scriptMessages_ = connectScriptMessages(
      view_.get(), model.messageHandlers,
      [this](const std::string& name, const ScriptBody& body, const ScriptFrame& frame) {
        events_.scriptMessage(name, body, frame);
      });
  attachSignals();
  // A stopped load is a failed one: no page finished.
  if (id_ == WebViewId::web)
    watchdog_ =
        std::make_unique<LoadWatchdog>(view_.get(), loadTimeout, [this] { loadFailed_ = true; });
}

GtkWebView::~GtkWebView() { g_signal_handlers_disconnect_by_data(view_.get(), this); }

void GtkWebView::addUserContent(const WebViewModel& model) {
  for (const auto& script : model.scripts) {
    GUnique<WebKitUserScript> user(webkit_user_script_new(
        script.source.c_str(),
        script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                             : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.time == UserScript::Time::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                       : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), user.get());
  }
}

// The engine takes the URL as a C string: one holding a NUL would load what
// comes before it, not the URL the caller checked, so a URL holding any
// control byte is not loaded at all.
void GtkWebView::loadUri(const std::string& url) {
  if (holdsControlByte(url)) {
    g_message("not loading a URL that holds a control byte");
    return;
  }
  loadPending_ = true;
  webkit_web_view_load_uri(view_.get(), url.c_str());
}

void GtkWebView::loadUrl(const std::string& url) {
  droppedUrl_.clear();
  loadUri(url);
}

// The engine has no per-load read grant: a file: page may load subresources
// from anywhere the web process can read, and it may not fetch other file:
// URLs from script. What the sandboxed web process can read is fixed when
// the context is made (see WebContext), so `readAccessDir` must lie inside
// the directory given there.
void GtkWebView::loadFile(const std::string& path, const std::string& readAccessDir) {
  (void)readAccessDir;
  droppedUrl_.clear();
  GOut<GError> error;
  GUnique<char> uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) {
    g_message("cannot load %s: %s", path.c_str(), error ? error->message : "not a file");
    return;
  }
  loadPending_ = true;
  webkit_web_view_load_uri(view_.get(), uri.get());
}

void GtkWebView::setZoom(int percent) {
  webkit_web_view_set_zoom_level(view_.get(), percent / 100.0);
}

std::optional<std::string> GtkWebView::currentUrl() const {
  if (!droppedUrl_.empty()) return droppedUrl_;
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

void GtkWebView::reload() {
  if (!restorePage()) webkit_web_view_reload(view_.get());
}

namespace {

bool isIdentifier(const std::string& name) {
  if (name.empty() || g_ascii_isdigit(name.front())) return false;
  return std::ranges::all_of(name,
                             [](char c) { return g_ascii_isalnum(c) || c == '_' || c == '$'; });
}

}  // namespace

// The JSON text goes over as a string argument and is parsed in the page:
// JSON.parse makes every key, "__proto__" included, an own property of plain
// data. Only the fixed function name is ever part of the script text.
void GtkWebView::callFunction(const std::string& name, const std::string& jsonArgument) {
  if (!isIdentifier(name) ||
      !g_utf8_validate(jsonArgument.data(), static_cast<gssize>(jsonArgument.size()), nullptr)) {
    g_warning("not calling page function %s: bad name or argument", name.c_str());
    return;
  }
  const std::string body = "return " + name + "(JSON.parse(argument));";
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "argument", g_variant_new_string(jsonArgument.c_str()));
  webkit_web_view_call_async_javascript_function(
      view_.get(), body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkWebView::print() { printWebView(view_.get(), window_); }

void GtkWebView::setVisible(bool visible) {
  gtk_widget_set_visible(widget(), visible);
  if (id_ != WebViewId::home) return;
  if (visible) {
    dropWhenLoaded_ = false;
    restorePage();
  } else {
    dropPage();
  }
}

// Ends the web process of a page that is no longer shown. The engine gives
// every view that is not related to another a process of its own, so the
// other view's page is not touched. A process still starting its page is
// left to finish it first: ended then, it is cut off from the buses it is
// connecting to (the accessibility bus) and logs criticals on its way out.
void GtkWebView::dropPage() {
  if (!droppedUrl_.empty()) return;
  if (loadPending_) {
    dropWhenLoaded_ = true;
    return;
  }
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri || !*uri) return;  // nothing loaded, no process to end
  droppedUrl_ = uri;
  dropping_ = true;
  webkit_web_view_terminate_web_process(view_.get());
}

// Loads the page dropPage() gave up; false when there is none.
bool GtkWebView::restorePage() {
  if (droppedUrl_.empty()) return false;
  loadUri(std::exchange(droppedUrl_, {}));
  return true;
}

bool GtkWebView::isVisible() const { return gtk_widget_get_visible(widget()); }

}  // namespace brevalo::gtk
