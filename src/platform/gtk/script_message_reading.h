#pragma once

// A script message as the UI process reads it from the parameters the
// web-process extension sent (script_message_protocol.h). Needs GLib only,
// not the engine, so a fuzz harness can run the very reading the program
// runs.

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/preferences.h"
#include "platform/web_events.h"

namespace brevalo::gtk {

// A body as the extension sent it, JSON text parsed when read.
class ScriptBodyText : public ScriptBody {
 public:
  explicit ScriptBodyText(std::string_view text) : text_(text) {}
  Json read() const override;

 private:
  std::string_view text_;
};

struct ScriptMessage {
  std::string name;
  std::string_view body;  // JSON text inside the parameters, not parsed
  ScriptFrame frame;
};

// Reads a message's parameters, all but its body, which stays text and valid
// only as long as `parameters`. Nothing for parameters of another type or
// for a body over kMaxScriptMessageBody.
std::optional<ScriptMessage> readScriptMessageParameters(GVariant* parameters);

// The protocol and host of a serialized security origin ("https://host:8443"),
// lower-case; both empty for an opaque origin ("null") or anything unreadable.
void setOrigin(ScriptFrame& frame, const std::string& serializedOrigin);

}  // namespace brevalo::gtk
