// The web-process side of the script message bridge.
//
// The engine's own message handlers tell the UI process nothing about the
// frame that posted a message. So every frame gets our own
// window.webkit.messageHandlers instead: each handler's postMessage() is a
// native function bound to the frame whose window it was installed in, and
// it sends the message to the view together with that frame's facts
// (main frame or not, document URL, security origin).
//
// The object is installed when the frame's window object is made, before
// any script of the document runs, as a read-only, non-configurable
// property, so page scripts can neither replace it nor swap a handler.
//
// A function reports the frame it belongs to, not the frame that calls it
// (the engine's own handlers behave the same): a same-origin subframe can
// reach parent.webkit.messageHandlers and post as its parent, just as it
// can call parent.print(). A cross-origin frame cannot reach its parent's
// window properties at all, so it can only post as itself.
//
// A function speaks only for the document it was made for: once its frame
// has moved on to another document (another script context), a page that
// kept the function cannot post under the new document's URL and origin,
// so such a call sends nothing.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_extension/script_message_protocol.h"

namespace brevalo::gtk {
namespace {

WebKitWebExtension* extension = nullptr;
std::vector<std::string> handlerNames;
// A world of our own where the frame's security origin is read, out of
// reach of page scripts (they could redefine window.origin in theirs).
WebKitScriptWorld* originWorld = nullptr;

// What one postMessage function is bound to. The frame is held weakly: once
// the engine has destroyed it, a function kept alive elsewhere sends nothing.
class Poster {
 public:
  Poster(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world, std::string name)
      : pageId_(webkit_web_page_get_id(page)), world_(world), name_(std::move(name)) {
    g_weak_ref_init(&frame_, frame);
  }
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;
  ~Poster() { g_weak_ref_clear(&frame_); }

  WebKitWebPage* page() const { return webkit_web_extension_get_page(extension, pageId_); }
  GRef<WebKitFrame> frame() { return adoptGRef(WEBKIT_FRAME(g_weak_ref_get(&frame_))); }
  const std::string& name() const { return name_; }

  // True while `frame` still shows the document the function was made in:
  // the frame's script context in the function's world is `made`, the one
  // the function runs in (a function always runs in the context it was
  // made in, and its arguments belong to that context).
  bool speaksFor(WebKitFrame* frame, JSCContext* made) const {
    auto current = adoptGRef(webkit_frame_get_js_context_for_script_world(frame, world_));
    return current && current.get() == made;
  }

 private:
  guint64 pageId_;
  WebKitScriptWorld* world_;  // the default world, which lives as long as the process
  GWeakRef frame_;
  std::string name_;
};

std::string securityOrigin(WebKitFrame* frame) {
  auto context = adoptGRef(webkit_frame_get_js_context_for_script_world(frame, originWorld));
  if (!context) return {};
  auto origin = adoptGRef(jsc_context_evaluate(context.get(), "self.origin", -1));
  if (jsc_context_get_exception(context.get())) {
    jsc_context_clear_exception(context.get());
    return {};
  }
  if (!origin || !jsc_value_is_string(origin.get())) return {};
  GUnique<char> text(jsc_value_to_string(origin.get()));
  return text ? text.get() : "";
}

// The native postMessage(body). A body that cannot be written as JSON
// (a cyclic object) makes the call throw, and nothing is sent.
void postMessage(JSCValue* body, Poster* poster) {
  GUnique<char> json(jsc_value_to_json(body, 0));
  if (!json) {
    if (jsc_context_get_exception(jsc_value_get_context(body))) return;
    json.reset(g_strdup("null"));  // undefined, or a function
  }
  if (std::strlen(json.get()) > kMaxScriptMessageBody) return;
  WebKitWebPage* page = poster->page();
  GRef<WebKitFrame> frame = poster->frame();
  if (!page || !frame || !poster->speaksFor(frame.get(), jsc_value_get_context(body))) return;
  const char* url = webkit_frame_get_uri(frame.get());
  std::string origin = securityOrigin(frame.get());
  auto message = adoptGRef(webkit_user_message_new(
      kScriptMessageName,
      g_variant_new(kScriptMessageFormat, poster->name().c_str(), json.get(),
                    webkit_frame_is_main_frame(frame.get()), url ? url : "", origin.c_str())));
  webkit_web_page_send_message_to_view(page, message.get(), nullptr, nullptr, nullptr);
}

void defineReadOnly(JSCValue* object, const char* name, JSCValue* value) {
  jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_ENUMERABLE, value);
}

void installHandlers(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  auto context = adoptGRef(webkit_frame_get_js_context_for_script_world(frame, world));
  auto handlers = adoptGRef(jsc_value_new_object(context.get(), nullptr, nullptr));
  for (const auto& name : handlerNames) {
    auto handler = adoptGRef(jsc_value_new_object(context.get(), nullptr, nullptr));
    auto* poster = new Poster(page, frame, world, name);
    auto post = adoptGRef(jsc_value_new_function(
        context.get(), "postMessage", G_CALLBACK(postMessage), poster,
        [](gpointer data) { delete static_cast<Poster*>(data); }, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    defineReadOnly(handler.get(), "postMessage", post.get());
    defineReadOnly(handlers.get(), name.c_str(), handler.get());
  }
  auto webkit = adoptGRef(jsc_value_new_object(context.get(), nullptr, nullptr));
  defineReadOnly(webkit.get(), "messageHandlers", handlers.get());
  auto window = adoptGRef(jsc_context_get_global_object(context.get()));
  jsc_value_object_define_property_data(window.get(), "webkit", JSC_VALUE_PROPERTY_ENUMERABLE,
                                        webkit.get());
  if (JSCException* exception = jsc_context_get_exception(context.get())) {
    g_warning("cannot install the message handlers: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context.get());
  }
}

}  // namespace
}  // namespace brevalo::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* userData) {
  using namespace brevalo::gtk;
  auto* data = const_cast<GVariant*>(userData);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(kHandlerNamesFormat))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, data);
    const char* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) handlerNames.emplace_back(name);
  }
  brevalo::gtk::extension = extension;
  // Both worlds live as long as the web process.
  originWorld = webkit_script_world_new();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(installHandlers), nullptr);
}
