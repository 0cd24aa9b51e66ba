#pragma once

// What the web-process extension and the UI process agree on for script
// messages: the extension posts each one to its view as a user message of
// this name, and receives the handler names when it starts.

#include <cstddef>

namespace brevalo::gtk {

// The user message a page's postMessage() becomes. Its parameters:
//   s  handler name ("printPage")
//   s  the body as JSON text ("null" when there is none)
//   b  whether the sending frame is the page's main frame
//   s  the URL of the frame's document ("" when it has none)
//   s  the frame's serialized security origin ("https://host:port", "null"
//      for an opaque origin, "" when it could not be read)
inline constexpr const char* kScriptMessageName = "brevalo.script-message";
inline constexpr const char* kScriptMessageFormat = "(ssbss)";
// The largest body, as JSON text, a page may post: ours are a few hundred
// bytes. Larger ones are dropped in the web process, so a page posting huge
// bodies in a loop costs the app nothing.
inline constexpr std::size_t kMaxScriptMessageBody = 64 * 1024;

// The extension's initialization data: the handler names every frame gets
// under window.webkit.messageHandlers.
inline constexpr const char* kHandlerNamesFormat = "as";

}  // namespace brevalo::gtk
