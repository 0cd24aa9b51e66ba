#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "account/saved_sessions.h"
#include "notifications/notice_pause.h"
#include "platform/platform.h"
#include "platform/web_events.h"
#include "shell/settings.h"
#include "shell/zoom.h"

namespace brevalo {

// Preferences keys.
inline constexpr const char* kSelectedServiceKey = "selectedService";
inline constexpr const char* kInstallationIdKey = "installationID";
inline constexpr const char* kPushTokenKey = "pushToken";
// Services logged out of while the vault's content was unknown, until the
// vault has been written without their sessions: a list of service keys.
inline constexpr const char* kPendingLogoutsKey = "pendingLogouts";

// A diagnostic field value: text, integer or boolean.
using DiagnosticFields = std::map<std::string, Json>;

// The one controller. It owns the whole state of the program; every
// operation is one of its member functions, defined in the folder of its
// subsystem. Everything runs on the main loop.
//
// The platform outlives the controller. Destroying the controller stops its
// tick, and every callback it handed out (posted work, completions of
// requests, of the vault, of the cookie store and of the notification
// centre, answers of alerts and panels) then does nothing when it arrives.
class AppDelegate {
 public:
  // The user acted (chose a service, signed in, pressed "Tekrar dene"): a
  // vault that could not be read may be read once more.
  void allowVaultRead();
  AppDelegate(Platform& platform, Settings settings);
  // Drops work still under way and writes what the preferences still keep
  // in memory.
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // --- application lifecycle (shell/launch.cpp)
  void applicationDidFinishLaunching();
  void applicationDidBecomeActive();
  bool applicationShouldHandleReopen();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  // The user or the system asked the program to quit: `reply` runs once the
  // vault has nothing left to write, or after at most five seconds, longer
  // only while the keyring's unlock prompt waits for the user. A later
  // request while waiting only adds its reply.
  void applicationShouldTerminate(std::function<void()> reply);

  // --- actions of menus and buttons (shell/actions.cpp)
  void perform(Action action);
  void restore();
  void about();
  void printPage();
  void reload();
  void openNotices();

  // --- content area and home/workspace actions (shell/content.cpp)
  void showStatusPanel(const std::string& message, bool retry);
  void loadServicePage(const std::string& url);
  void showHome();
  void openWorkspace();
  void retrySession();
  // The local home page itself, without going to a saved workspace first.
  void showLocalHome();

  // --- web views (webbridge/*.cpp)
  // Calls `decide` exactly once, before any action the rule takes.
  void decidePolicyForNavigationAction(WebViewId view, const NavigationAction& action,
                                       const std::function<void(PolicyDecision)>& decide);
  // Whether a request for a new window is loaded into `web` instead; no
  // second web view is ever created.
  bool acceptsNewWindowRequest(const std::optional<std::string>& url) const;
  // Reads the body only for a message it acts on (never for "printPage").
  void didReceiveScriptMessage(const std::string& name, const ScriptBody& body,
                               const ScriptFrame& frame);
  void chooseService(const Json& body);
  void decideDownloadDestination(const std::string& suggestedName,
                                 std::function<void(std::optional<std::string>)> done);
  void runOpenPanel(bool allowsMultiple, std::function<void(std::vector<std::string>)> done);
  void runJavaScriptAlert(const std::string& message, std::function<void()> done);
  void runJavaScriptConfirm(const std::string& message, std::function<void(bool)> done);
  void webViewDidFinishNavigation(WebViewId view, const std::optional<std::string>& currentUrl);
  // How far the load of `view`'s page at `url` has come (0 to 1); none once
  // it finished, failed or was stopped (webbridge/load_progress.cpp).
  void webViewLoadProgress(WebViewId view, const std::optional<std::string>& url,
                           std::optional<double> fraction);
  // A download saved to `destination`, a path this controller chose, ended.
  void downloadDidEnd(const std::string& destination, DownloadOutcome outcome);
  // The engine's process behind `view` has gone (crashed, killed, out of
  // memory) and left the view blank (webbridge/web_process.cpp).
  void webProcessDidTerminate(WebViewId view);

  // --- account (account/*.cpp)
  // Reads the vault into `saved`, then calls `then` (also when it could not
  // be read). Writes asked for meanwhile wait for the read.
  void loadSavedSessions(std::function<void()> then = {});
  // Writes `saved` to the vault after every write asked for earlier; `done`
  // learns whether it was written. Unchanged content is not written again.
  void storeSavedSessions(std::function<void(bool written)> done = {});
  std::string installationIdentifier();
  void resumeSession(const std::string& key);
  void finishResumeSession(std::int64_t sentGeneration, const std::string& key,
                           const std::string& token, const std::optional<HttpResponse>& response);
  void restoreCustomerCookie(const std::string& token, const std::string& url);
  void revokeSession(const std::string& key);
  void sendPendingRevocations();
  void persistSession(const std::string& pageUrl);
  void finishPersistSession(const std::string& sentService, std::int64_t sentGeneration,
                            const std::optional<HttpResponse>& response);
  void signIn(const Json& body);
  void finishSignIn(std::int64_t sentGeneration, const std::string& sentService,
                    const std::optional<HttpResponse>& response, bool withPassword);
  // Reads the main web view's cookies, then sends a cookie-authenticated
  // request; an empty completion means fire-and-forget.
  void sendCookieRequest(const std::string& url, const std::string& method,
                         std::optional<std::string> body, HttpCompletion completion);

  void confirmLogout();
  void performLogout();

  // --- push (push/*.cpp)
  std::string pushEnvironment();
  void bindPushDevice();
  void finishBindPushDevice(const std::string& sentService, const Json& sentBody,
                            const std::string& key, const std::optional<HttpResponse>& response);
  void bindOtherServices();
  void finishBindOtherService(const std::string& key, const std::string& sentToken,
                              const std::string& bindingKey,
                              const std::optional<HttpResponse>& response);
  void unbindPushDevice();
  void handleNotificationAuthorization(bool granted, const std::string& error);
  void didRegisterForRemoteNotifications(const std::vector<unsigned char>& token);
  void didFailToRegisterForRemoteNotifications(const std::string& error);

  // --- notifications (notifications/*.cpp)
  void recordDiagnostic(const std::string& event, DiagnosticFields fields);
  void pollNotifications();
  // The answers of the feed and of marking read count only for the service
  // and page context they were sent in.
  void finishPollNotifications(std::int64_t sentGeneration, const std::string& sentService,
                               const std::optional<HttpResponse>& response);
  void markNoticesRead();
  void finishMarkNoticesRead(std::int64_t sentGeneration, const std::string& sentService,
                             const std::optional<HttpResponse>& response);
  void updateBadge(long long count);
  // Presentation options for a notification arriving while our window is
  // active (a PresentationOption bit set).
  int willPresentNotification(const Json& userInfo, bool hasSound);
  // `activationToken`: the desktop's consent to take the focus that came
  // with the click; empty when there is none.
  void didOpenNotification(const Json& userInfo, const std::string& activationToken = {});
  void openNotification(const Json& userInfo);
  // A click on the alert about new notices of `userInfo`'s service.
  void openNewNoticesAlert(const Json& userInfo);
  void clearServiceNotifications(const std::vector<DeliveredNotification>& shown,
                                 const std::string& key);
  void notificationStatus();
  void testNotification();

  const Settings& settings() const { return settings_; }

  // ===== everyday features (zoom, pause of alerts, start at login) =====
  // Zooms the page shown and remembers its level (shell/zoom.cpp).
  void zoom(ZoomChange change);
  int homeZoom() const;
  int serviceZoom(const std::string& key) const;
  // Desktop alerts paused, and the menu saying until when
  // (notifications/notice_pause.cpp). noticesPaused() ends a pause whose
  // time has come.
  void pauseNotices(NoticePause pause);
  void resumeNotices();
  bool noticesPaused();
  void showNoticePause();
  // The autostart entry, written or removed; the menus' check mark follows
  // it (shell/start_at_login.cpp).
  void toggleStartAtLogin();
  void showStartAtLogin();
  // Started at login: the launch leaves the window hidden.
  bool startHidden = false;
  // ===== end of everyday features =====

  // --- controller state, in declaration order
  MainWindow* window = nullptr;
  WebView* web = nullptr;
  WebView* home = nullptr;
  bool toolbar = false;  // the strip is built into `window`; true once it exists
  Button* notices = nullptr;
  Button* resume = nullptr;
  std::string service = "all";
  std::string endpoint;
  // The service whose page `endpoint` was read from. A resume or a
  // notification click moves `service` before the next page loads; until
  // then the old page's feed is no feed of the current service.
  std::string endpointService;
  std::optional<std::string> workspace;
  std::vector<std::string> ids;
  std::int64_t generation = 0;
  bool polling = false;
  std::unique_ptr<RepeatingTimer> timer;  // the 2.5-second tick, once scheduled
  StatusItem* status = nullptr;
  bool session = false;  // the shared HTTP session has been used
  SavedSessions saved;
  std::string pushBinding;
  bool restoring = false;
  bool persisting = false;
  bool pushRegistering = false;
  std::optional<std::string> pendingRestore;
  std::set<std::string> otherBindings;
  bool statusPanel = false;  // a status panel is shown

 private:
  // `f` wrapped for handing to the platform: it runs only while this
  // controller exists. Every callback that reaches the controller goes out
  // through here.
  template <typename F>
  auto guarded(F f) const {
    return [alive = std::weak_ptr<const void>(alive_), f = std::move(f)](auto&&... args) {
      if (!alive.expired()) f(std::forward<decltype(args)>(args)...);
    };
  }

  void removeStatusPanel();
  // The retry button of the panel saying a view's page closed: that view
  // shows again and reloads.
  void reloadClosedPage();
  void leavePageContext();
  void loadLocalPage(const std::string& name);
  void showAlert(const std::string& message);

  // The vault's side of `saved` (account/vault.cpp).
  void readVault(std::function<void(bool wasRead)> done);
  void adoptVaultContent(const SavedSessions& theirs, bool itemHoldsIt);
  bool vaultInSync() const;
  void runVaultStore();
  void writeVault(std::function<void(bool)> finish);
  // Services whose vault write failed after an exchange: no page exchanges
  // their web sign-in again until the user signs in or chooses a service.
  std::set<std::string> exchangeHeld_;
  // When each service was last resumed automatically because it showed its
  // sign-in page (a redirect, or a page's own script after it loaded): the
  // times within the last minute.
  std::map<std::string, std::vector<std::chrono::system_clock::time_point>> autoResumes_;
  void resumeFromSignInPage();
  // Services this run logged out of, also while the vault's content was
  // unknown: none of their sessions the vault yields is kept live.
  std::set<std::string> loggedOut_;
  // Those of them logged out of while the vault was unknown are also kept in
  // the preferences, so a run that ends before the vault answers leaves them
  // to the next (account/vault.cpp).
  void rememberPendingLogout(const std::string& key);
  std::set<std::string> pendingLogouts() const;
  void settlePendingLogouts();
  // The service a logout asked for now would end: the current one, or while
  // the vault is unknown, the one the user chose last.
  std::string logoutTarget() const;
  // Gives a session issued to us back to the service without ever keeping it.
  void giveBack(const std::string& service, const std::string& token,
                const std::optional<std::string>& workspaceUrl);
  // Quitting waits for the vault (shell/launch.cpp).
  void settleQuit();
  // While the launch's read of the vault waits for the user to unlock the
  // keyring, the launch's panel says so (shell/launch.cpp).
  void showVaultWait();
  std::optional<std::int64_t> launchRead_;  // the generation the launch read serves
  bool vaultWaitShown_ = false;
  std::vector<std::function<void()>> quitReplies_;
  std::unique_ptr<RepeatingTimer> quitTimer_;
  bool quitTimeUp_ = false;
  // When each view's web process last went away; a second loss within a
  // minute is not reloaded by itself.
  std::optional<std::chrono::system_clock::time_point> webProcessLost_, homeProcessLost_;
  // The status panel shown says this view's page closed (its retry reloads).
  std::optional<WebViewId> closedPagePanel_;
  // `home` lost its process while hidden: reloaded when it shows again.
  bool homeNeedsReload_ = false;
  bool logoutAsked_ = false;  // the logout question is open
  bool savePanelOpen_ = false;
  // Where the downloads under way are being written, as the save dialog
  // chose; only their ends are told to the user.
  std::multiset<std::string> downloading_;
  // Adds `path` to the files the program saved downloads to (kept in the
  // preferences, so that a notice clicked after a restart still opens).
  void rememberSavedDownload(const std::string& path);
  // A click on the notice about a download: the folder of a finished one
  // opens, if the program saved that file itself.
  void openDownloadNotice(const Json& userInfo, const std::string& activationToken);

  // Diagnostics and the tick (notifications/*.cpp).
  // Stores the record of `event` without a log line. A record that differs
  // from the stored one only in its time is kept in memory and written
  // later (flushPreferencesWhenDue); any other is written at once.
  void storeDiagnostic(const std::string& event, const DiagnosticFields& fields);
  // Writes what the preferences keep in memory once it has waited a minute.
  void flushPreferencesWhenDue();
  // Since when the preferences keep a change in memory.
  std::optional<std::chrono::system_clock::time_point> deferredSince_;
  // The count on the launcher badge and the status item, once one is set.
  std::optional<long long> shownCount_;
  // Hands the pending count to the desktop when it differs from the last
  // one handed over (notifications/badge.cpp).
  void publishPendingCount();
  std::optional<PendingCount> publishedCount_;
  // The count in the title of `notices`, once one is set.
  std::optional<std::size_t> titledCount_;
  // The ids of the feed answer being read; swapped with `ids` when they differ.
  std::vector<std::string> feedIds_;

  // New-notice alerts while no push service delivers notifications
  // (notifications/new_notices.cpp). The ids of the last accepted feed
  // answer and the feed they came from; none until the first answer after
  // a launch or a page load.
  struct FeedBaseline {
    std::string service;
    std::string endpoint;
    std::vector<std::string> ids;
  };
  std::optional<FeedBaseline> feedBaseline_;
  // Compares the accepted `ids` with the previous answer of the same feed
  // and alerts about those it did not hold.
  void alertNewNotices();
  void postNewNoticesAlert(std::size_t count);

  bool vaultKnown_ = false;        // the item's content has been read since launch
  bool vaultCurrent_ = false;      // the item holds exactly `vaultBase_`
  SavedSessions vaultBase_;        // what the item held when last read or written
  bool vaultBusy_ = false;         // a read or write is in flight
  bool vaultReadAllowed_ = false;  // an unknown vault may be read again
  bool vaultWanted_ = false;       // a write waits for the one in flight
  std::vector<std::function<void(bool)>> vaultWaiting_;  // its completions

  Platform& platform_;
  Settings settings_;
  // Expires with the controller, and first: declared last.
  std::shared_ptr<const void> alive_ = std::make_shared<char>(0);
};

}  // namespace brevalo
