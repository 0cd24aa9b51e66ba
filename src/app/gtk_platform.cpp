/*
 * Builds the desktop's services around one GtkApplication and carries events from them to the
 * AppDelegate. The constructor joins the services together; attach then installs callbacks that
 * call the delegate, and detach removes them again. Events from web views come in as the
 * overridden methods instead, which reach the delegate through delegate_. With no delegate set, a
 * question put to it gets a refusing or empty answer and a plain report is dropped.
 */
#include "app/gtk_platform.h"

#include "shell/app_delegate.h"
#include "shell/spelling.h"
#include "webbridge/downloads.h"

namespace brevalo::gtk {

namespace {
WebContextOptions webContextOptions(const Settings& settings,
                                    const std::function<const char*(const char*)>& getenv) {
  WebContextOptions options;
  options.extraCertificate = settings.extraCertificate;
  options.trustedHost = settings.serviceHost;
  std::vector<std::string> desktop;
  // GLib's list ends with a null pointer and runs from the most to the least preferred language,
  // an order handed on unchanged to spellingLanguages.
  for (const char* const* name = g_get_language_names(); *name; ++name) desktop.emplace_back(*name);
  options.spellingLanguages =
      spellingLanguages(desktop, WebContext::installedDictionaries(kDictionaryDirectories));
  // Someone who chose the engine's compositing mode by its own variables
  // keeps that choice.
  if (!getenv("WEBKIT_FORCE_COMPOSITING_MODE") && !getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) {
    // Any non-null answer for either variable, even an empty string, skips this line and leaves
    // options.compositing at its default.
    options.compositing = !WebContext::rendersInSoftware(getenv, "/dev/dri");
  }
  if (!options.compositing) g_debug("OpenGL renders in software: pages drawn without compositing");
  return options;
}
}  // namespace

// Members are built in the order the header declares them, not the order written here. ui_
// receives *this while notifications_, push_ and platform_ do not exist yet, so nothing called
// from GtkUi's constructor may use those three.
GtkPlatform::GtkPlatform(GtkApplication* app, const std::function<const char*(const char*)>& getenv,
                         const Settings& settings)
    : preferences_(JsonPreferences::defaultDirectory(getenv), &std::chrono::system_clock::now,
                   &log_),
      http_(settings.extraCertificate),
      desktop_(getenv),
      ui_(app, desktop_, g_application_get_application_id(G_APPLICATION(app)), *this,
          webContextOptions(settings, getenv), &preferences_),
      notifications_(loop_, &preferences_),
      push_(loop_),
      platform_{loop_, clock_, log_,     preferences_,   secrets_,
                http_, ui_,    desktop_, notifications_, push_} {}

// The callbacks hold the delegate by reference, so it has to stay alive until detach.
void GtkPlatform::attach(AppDelegate& delegate) {
  delegate_ = &delegate;
  ui_.onAction = [&delegate](Action action) { delegate.perform(action); };
  ui_.onBecomeActive = [&delegate] { delegate.applicationDidBecomeActive(); };
  // A quit request only asks. The application ends when the delegate calls the function it is
  // handed, at once or later, and that function uses this object, which must still exist then.
  ui_.onQuitRequested = [this, &delegate] {
    delegate.applicationShouldTerminate([this] { ui_.quit(); });
  };
  // Asks the window rather than the delegate, which is why detach can leave this one callback in
  // place.
  notifications_.isAppActive = [this] { return ui_.isActive(); };
  notifications_.presentationOptions = [&delegate](const Json& userInfo, bool hasSound) {
    return delegate.willPresentNotification(userInfo, hasSound);
  };
  notifications_.onOpen = [&delegate](const Json& userInfo, const std::string& activationToken) {
    delegate.didOpenNotification(userInfo, activationToken);
  };
  push_.onFailure = [&delegate](const std::string& error) {
    delegate.didFailToRegisterForRemoteNotifications(error);
  };
}

// Empties every callback that captured the delegate, and delegate_ with them, so that a late
// desktop event cannot reach a delegate that has been destroyed.
void GtkPlatform::detach() {
  delegate_ = nullptr;
  ui_.onAction = nullptr;
  ui_.onBecomeActive = nullptr;
  ui_.onQuitRequested = nullptr;
  notifications_.presentationOptions = nullptr;
  notifications_.onOpen = nullptr;
  push_.onFailure = nullptr;
}

void GtkPlatform::decideNavigation(WebViewId view, const NavigationAction& action,
                                   const std::function<void(PolicyDecision)>& decide) {
  if (delegate_) return delegate_->decidePolicyForNavigationAction(view, action, decide);
  // The web view waits for a decision, so one is given even here.
  decide(PolicyDecision::cancel);
}

bool GtkPlatform::acceptsNewWindow(const std::optional<std::string>& url) {
  return delegate_ && delegate_->acceptsNewWindowRequest(url);
}

PolicyDecision GtkPlatform::decideResponse(bool canShowMimeType,
                                           const std::optional<std::string>& contentDisposition) {
  // The answer comes from a free function given just these two values, so it is the same with or
  // without a delegate.
  return decideResponsePolicy(canShowMimeType, contentDisposition);
}

void GtkPlatform::pageFinished(WebViewId view, const std::optional<std::string>& url) {
  if (delegate_) delegate_->webViewDidFinishNavigation(view, url);
}

void GtkPlatform::loadProgress(WebViewId view, const std::optional<std::string>& url,
                               std::optional<double> fraction) {
  if (delegate_) delegate_->webViewLoadProgress(view, url, fraction);
}

void GtkPlatform::webProcessTerminated(WebViewId view) {
  if (delegate_) delegate_->webProcessDidTerminate(view);
}

void GtkPlatform::scriptMessage(const std::string& name, const ScriptBody& body,
                                const ScriptFrame& frame) {
  if (delegate_) delegate_->didReceiveScriptMessage(name, body, frame);
}

void GtkPlatform::downloadDestination(const std::string& suggestedName,
                                      std::function<void(std::optional<std::string>)> done) {
  // `done` is moved only on the path that returns, so the line below still holds a usable
  // function.
  if (delegate_) return delegate_->decideDownloadDestination(suggestedName, std::move(done));
  done(std::nullopt);
}

void GtkPlatform::downloadEnded(const std::string& destination, DownloadOutcome outcome) {
  if (delegate_) delegate_->downloadDidEnd(destination, outcome);
}

void GtkPlatform::openPanel(bool multiple, std::function<void(std::vector<std::string>)> done) {
  if (delegate_) return delegate_->runOpenPanel(multiple, std::move(done));
  // An empty list tells the page that no file was chosen.
  done({});
}

void GtkPlatform::scriptAlert(const std::string& message, std::function<void()> done) {
  if (delegate_) return delegate_->runJavaScriptAlert(message, std::move(done));
  // A page's script stands still during an alert, so `done` has to run even when nothing was
  // shown.
  done();
}

void GtkPlatform::scriptConfirm(const std::string& message, std::function<void(bool)> done) {
  if (delegate_) return delegate_->runJavaScriptConfirm(message, std::move(done));
  // The same answer as pressing Cancel in a confirm box.
  done(false);
}

}  // namespace brevalo::gtk
