#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/preferences.h"
#include "platform/web_events.h"

namespace brevalo::gtk {

// Where the web views send what the engine asks and tells. The program's
// controller answers; before it exists the answers are the safe defaults.
class WebEvents {
 public:
  virtual ~WebEvents() = default;
  virtual void decideNavigation(WebViewId view, const NavigationAction& action,
                                const std::function<void(PolicyDecision)>& decide) = 0;
  virtual bool acceptsNewWindow(const std::optional<std::string>& url) = 0;
  // Whether to show or download a response: whether the view can show its
  // type, and its "Content-Disposition" header if it has one.
  virtual PolicyDecision decideResponse(bool canShowMimeType,
                                        const std::optional<std::string>& contentDisposition) = 0;
  virtual void pageFinished(WebViewId view, const std::optional<std::string>& url) = 0;
  // How far the view's load of `url` has come (0 to 1); none once the load
  // finished, failed or was stopped, or the view's web process went away.
  virtual void loadProgress(WebViewId view, const std::optional<std::string>& url,
                            std::optional<double> fraction) = 0;
  // The view's web process went away; the view stays blank until it loads
  // or reloads.
  virtual void webProcessTerminated(WebViewId view) = 0;
  // The body is read only by whoever accepts the message.
  virtual void scriptMessage(const std::string& name, const ScriptBody& body,
                             const ScriptFrame& frame) = 0;
  virtual void downloadDestination(const std::string& suggestedName,
                                   std::function<void(std::optional<std::string>)> done) = 0;
  // A download given `destination` through downloadDestination ended.
  virtual void downloadEnded(const std::string& destination, DownloadOutcome outcome) = 0;
  virtual void openPanel(bool multiple, std::function<void(std::vector<std::string>)> done) = 0;
  virtual void scriptAlert(const std::string& message, std::function<void()> done) = 0;
  virtual void scriptConfirm(const std::string& message, std::function<void(bool)> done) = 0;
};

}  // namespace brevalo::gtk
