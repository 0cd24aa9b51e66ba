#pragma once

#include <optional>
#include <string>

#include "platform/preferences.h"

namespace brevalo {

// Which of the two web views an event comes from.
enum class WebViewId { web, home };

enum class PolicyDecision { cancel, allow, download };

// How a download the program gave a destination ended.
enum class DownloadOutcome {
  finished,   // the whole file is written
  failed,     // the network, the server or the disk broke it off
  cancelled,  // the user or the program stopped it
};

// A navigation a web view is about to start.
struct NavigationAction {
  std::optional<std::string> url;  // absent when the request has none
  bool linkActivated = false;      // the user clicked a link
  bool proposesDownload = false;   // the engine proposes to download the target
  bool userGesture = false;        // the user made it (a click, a key), not a script alone
};

// The frame a script message was posted from.
struct ScriptFrame {
  bool isMainFrame = false;
  std::optional<std::string> url;  // the URL of the frame's document
  std::string originProtocol;      // of the frame's security origin, e.g. "https"
  std::string originHost;
};

// The body of a script message: the JSON text the page posted, parsed only
// when read. The controller reads it only for a message whose name and
// sending frame pass its checks, so no frame can make the program parse a
// body that is then dropped.
class ScriptBody {
 public:
  virtual ~ScriptBody() = default;
  // The value; a discarded one (`is_discarded()`) for text that is not JSON
  // or nests too deep.
  virtual Json read() const = 0;
};

}  // namespace brevalo
