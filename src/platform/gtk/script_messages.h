#pragma once

// Script messages with the frame that sent them.
//
// The engine's own script message handlers say nothing about the sending
// frame, so the program's web-process extension (web_extension/) gives every
// frame its own window.webkit.messageHandlers and forwards each postMessage()
// to the view as a user message carrying the frame's facts. The UI process
// therefore registers no handler of the engine's own: with none, nothing a
// page does can bypass the extension.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/script_message_reading.h"
#include "platform/preferences.h"
#include "platform/web_events.h"

namespace brevalo::gtk {

using ScriptMessageHandler =
    std::function<void(const std::string& name, const ScriptBody& body, const ScriptFrame& frame)>;

// Reads a message the extension sent, all but its body, which stays text
// and valid only as long as `message`. Nothing for another message, for
// malformed parameters, or for a body over kMaxScriptMessageBody.
std::optional<ScriptMessage> readScriptMessage(WebKitUserMessage* message);

// Keeps `handler` connected to a view's script messages; disconnects it when
// destroyed, so the handler never runs after its owner is gone.
class ScriptMessageConnection {
 public:
  ScriptMessageConnection() = default;
  ScriptMessageConnection(GRef<WebKitWebView> view, gulong id) : view_(std::move(view)), id_(id) {}
  ScriptMessageConnection(ScriptMessageConnection&& other) noexcept
      : view_(std::move(other.view_)), id_(std::exchange(other.id_, 0)) {}
  ScriptMessageConnection& operator=(ScriptMessageConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      view_ = std::move(other.view_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~ScriptMessageConnection() { disconnect(); }

  // A destroyed widget has dropped its handlers already.
  void disconnect() {
    if (view_ && id_ && g_signal_handler_is_connected(view_.get(), id_)) {
      g_signal_handler_disconnect(view_.get(), id_);
    }
    view_.reset();
    id_ = 0;
  }

 private:
  GRef<WebKitWebView> view_;
  gulong id_ = 0;
};

// Passes the script messages posted in `view` under one of `names` to
// `handler`; messages under other names are dropped. No body is parsed here:
// the handler reads it once it has checked the sending frame.
[[nodiscard]] ScriptMessageConnection connectScriptMessages(WebKitWebView* view,
                                                            std::vector<std::string> names,
                                                            ScriptMessageHandler handler);

// Where the extension module is: $BREVALO_WEB_EXTENSIONS when it is an
// absolute path (tests); <bindir>/../<libdir>/brevalo/web-extensions next to
// the running executable when that directory holds the module (an installed program);
// the build tree's web-extensions/ otherwise.
std::string findWebExtensionsDirectory(const std::function<const char*(const char*)>& getenv);

// The extension module itself, in that directory; empty when there is none.
std::string findWebExtensionModule(const std::function<const char*(const char*)>& getenv);

// Loads the extension into every web process of `context`, giving each frame
// the handlers in `handlerNames`. Call before the first web view is made.
void useWebExtensions(WebKitWebContext* context, const std::vector<std::string>& handlerNames);

}  // namespace brevalo::gtk
