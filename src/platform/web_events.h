#pragma once

#include <optional>
#include <string>

namespace brevalo {

// Which of the two web views an event comes from.
enum class WebViewId { web, home };

enum class PolicyDecision { cancel, allow, download };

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

}  // namespace brevalo
