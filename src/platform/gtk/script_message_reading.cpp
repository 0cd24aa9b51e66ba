#include "platform/gtk/script_message_reading.h"

#include "common/json_text.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_extension/script_message_protocol.h"

namespace brevalo::gtk {

template <>
struct GDeleter<GUri> {
  void operator()(GUri* p) const { g_uri_unref(p); }
};

void setOrigin(ScriptFrame& frame, const std::string& serializedOrigin) {
  frame.originProtocol.clear();
  frame.originHost.clear();
  GUnique<GUri> uri(g_uri_parse(serializedOrigin.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return;
  GUnique<char> scheme(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
  const char* host = g_uri_get_host(uri.get());
  GUnique<char> lowerHost(g_ascii_strdown(host ? host : "", -1));
  frame.originProtocol = scheme.get();
  frame.originHost = lowerHost.get();
}

Json ScriptBodyText::read() const { return parseJson(text_); }

std::optional<ScriptMessage> readScriptMessageParameters(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kScriptMessageFormat))) {
    return {};
  }
  const char* name = nullptr;
  const char* body = nullptr;
  gboolean isMainFrame = FALSE;
  const char* url = nullptr;
  const char* origin = nullptr;
  g_variant_get(parameters, "(&s&sb&s&s)", &name, &body, &isMainFrame, &url, &origin);
  ScriptMessage result;
  result.name = name;
  result.body = body;
  if (result.body.size() > kMaxScriptMessageBody) return {};  // never sent by our extension
  result.frame.isMainFrame = isMainFrame;
  if (*url) result.frame.url = url;
  setOrigin(result.frame, origin);
  return result;
}

}  // namespace brevalo::gtk
