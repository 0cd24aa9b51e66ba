#pragma once

// In-memory twins of every platform interface. They keep the asynchrony of
// the real thing: completions are queued on the fake main loop and run only
// when a test drains it.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/web_events.h"
#include "shell/settings.h"

namespace brevalo::test {

class FakeMainLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override { queue_.push_back(std::move(work)); }
  // The timer stays in `timers` until its handle is destroyed.
  std::unique_ptr<RepeatingTimer> repeat(std::chrono::milliseconds interval,
                                         std::function<void()> tick) override;
  // Runs queued work, including work queued while draining.
  void drain();
  bool idle() const { return queue_.empty(); }
  // Fires every repeating timer once (those a tick removes meanwhile no more).
  void fireTimers();

  struct Timer {
    std::chrono::milliseconds interval;
    std::function<void()> tick;
    int id = 0;
  };
  std::vector<Timer> timers;

 private:
  class Handle;
  std::deque<std::function<void()>> queue_;
  int lastTimer_ = 0;
};

class FakeClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return time; }
  std::chrono::seconds utcOffset(std::chrono::system_clock::time_point) override { return offset; }
  std::string newUuid() override;
  std::chrono::seconds offset{3 * 3600};  // Istanbul
  std::chrono::system_clock::time_point time{
      std::chrono::seconds(1738314902)};  // 2025-01-31T09:15:02Z
  int uuidCounter = 0;
};

class FakeLog : public SystemLog {
 public:
  void line(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// `values` is what `get` sees; `stored` is what the last write to disk
// left there, and `writes` counts those writes. Like the file, it writes
// nothing for a value a key already holds.
class FakePreferences : public Preferences {
 public:
  std::optional<Json> get(const std::string& key) const override;
  void set(const std::string& key, Json value) override;
  void remove(const std::string& key) override;
  void setDeferred(const std::string& key, Json value) override;
  void flush() override;

  std::map<std::string, Json> values;
  std::map<std::string, Json> stored;
  int writes = 0;
  bool deferred = false;  // values hold a deferred change that is not on disk

 private:
  void write();
};

// Each call is carried out in order when it is made (or, while `hold` is
// set, when the test releases it); its completion is queued on the loop.
class FakeSecretStore : public SecretStore {
 public:
  explicit FakeSecretStore(FakeMainLoop& loop) : loop_(loop) {}
  void read(std::function<void(SecretStatus, std::string)> done) override;
  void write(std::string blob, std::function<void(bool)> done) override;
  void keepAside(std::string blob, std::string account, std::function<void(bool)> done) override;
  bool awaitingUser() const override { return prompting; }
  // No secret service answers (or the keyring stays locked): every call fails.
  void setAvailable(bool yes) { readable = writable = yes; }
  // Carries out the oldest held call; false when none is held.
  bool releaseOne();

  std::optional<std::string> item;           // the stored blob, when the item exists
  std::map<std::string, std::string> aside;  // kept-aside blobs by account
  bool readable = true;
  bool writable = true;
  bool hold = false;       // calls wait until released
  bool prompting = false;  // what awaitingUser() says: an unlock prompt is open
  int reads = 0;
  int writes = 0;  // writes carried out, failed ones included

 private:
  void perform(std::function<void()> call);
  std::deque<std::function<void()>> held_;
  FakeMainLoop& loop_;
};

class FakeHttp : public HttpClient {
 public:
  explicit FakeHttp(FakeMainLoop& loop) : loop_(loop) {}
  void send(HttpRequest request, HttpCompletion completion) override;

  struct Pending {
    HttpRequest request;
    HttpCompletion completion;
    bool answered = false;
  };
  // Every request ever sent, in order.
  std::vector<std::shared_ptr<Pending>> sent;
  // Answers a request: the completion is queued on the main loop.
  void answer(const std::shared_ptr<Pending>& pending, std::optional<HttpResponse> response);
  void answer(std::size_t index, int status, std::optional<std::string> body = std::nullopt);
  void fail(std::size_t index) { answer(sent.at(index), std::nullopt); }
  std::vector<std::shared_ptr<Pending>> to(const std::string& urlSuffix) const;

 private:
  FakeMainLoop& loop_;
};

class FakeWebView : public WebView {
 public:
  void loadUrl(const std::string& url) override;
  void loadFile(const std::string& path, const std::string& readAccessDir) override;
  std::optional<std::string> currentUrl() const override { return url; }
  void reload() override { ++reloads; }
  void callFunction(const std::string& name, const std::string& jsonArgument) override {
    calls.push_back({name, jsonArgument});
  }
  void print() override { ++prints; }
  void setVisible(bool v) override { visible = v; }
  bool isVisible() const override { return visible; }
  void setZoom(int percent) override { zoom = percent; }

  std::optional<std::string> url;
  std::vector<std::string> loads;  // every URL asked for, file loads as file:// URLs
  std::string readAccess;
  struct FunctionCall {
    std::string name;
    std::string jsonArgument;
  };
  std::vector<FunctionCall> calls;  // page functions called, in order
  int reloads = 0;
  int prints = 0;
  bool visible = true;
  int zoom = 100;
};

// A script message body holding JSON text; counts how often it was read.
class FakeScriptBody : public ScriptBody {
 public:
  explicit FakeScriptBody(const Json& value) : text(value.dump()) {}
  // Any text, JSON or not.
  static FakeScriptBody fromText(std::string text) {
    FakeScriptBody body(nullptr);
    body.text = std::move(text);
    return body;
  }
  Json read() const override;

  std::string text;
  mutable int reads = 0;
};

// Like the secret store: each call is carried out when it is made (or, while
// `hold` is set, when the test releases it) and its completion is queued on
// the loop. A cookie set is in `cookies` from the moment it is carried out.
class FakeCookieStore : public CookieStore {
 public:
  explicit FakeCookieStore(FakeMainLoop& loop) : loop_(loop) {}
  void getAll(std::function<void(std::vector<Cookie>)> done) override;
  void set(const Cookie& cookie, std::function<void()> done) override;
  // Carries out the oldest held call; false when none is held.
  bool releaseOne();
  std::vector<Cookie> cookies;
  bool hold = false;  // calls wait until released

 private:
  void perform(std::function<void()> call);
  std::deque<std::function<void()>> held_;
  FakeMainLoop& loop_;
};

class FakeButton : public Button {
 public:
  explicit FakeButton(std::string t, bool v) : text(std::move(t)), visible(v) {}
  void setVisible(bool v) override { visible = v; }
  bool isVisible() const override { return visible; }
  void setTitle(const std::string& t) override {
    text = t;
    ++titles;
  }
  std::string title() const override { return text; }
  std::string text;
  bool visible;
  int titles = 0;  // calls of setTitle
};

struct Alert {
  std::string message;
  std::string informative;
  std::vector<std::string> buttons;
  std::function<void(int)> done;
};

class FakeWindow : public MainWindow {
 public:
  FakeWindow(FakeMainLoop& loop, const WindowModel& m)
      : model(m),
        cookieStore(loop),
        resume(m.resume.title, m.resume.visible),
        notices(m.notices.title, m.notices.visible) {}
  WebView& web() override { return webView; }
  WebView& home() override { return homeView; }
  CookieStore& cookies() override { return cookieStore; }
  Button& resumeButton() override { return resume; }
  Button& noticesButton() override { return notices; }
  void present() override { ++presented; }
  void presentWithActivationToken(const std::string& activationToken) override {
    ++presented;
    activationTokens.push_back(activationToken);
  }
  void showStatusPanel(const std::string& message, bool retry) override;
  void removeStatusPanel() override { panel.reset(); }
  void setLoadProgress(std::optional<double> fraction) override { loadProgress = fraction; }
  void alert(const std::string& message, const std::string& informative,
             const std::vector<std::string>& buttons, std::function<void(int)> done) override;
  // Answers the oldest open alert with a button index (-1: dismissed).
  void answerAlert(int index);
  void savePanel(const std::string& suggestedName,
                 std::function<void(std::optional<std::string>)> done) override {
    savePanels.push_back({suggestedName, std::move(done)});
  }
  void openPanel(bool multiple, std::function<void(std::vector<std::string>)> done) override {
    openPanels.push_back({multiple, std::move(done)});
  }
  struct SavePanel {
    std::string suggestedName;
    std::function<void(std::optional<std::string>)> done;
  };
  struct OpenPanel {
    bool multiple;
    std::function<void(std::vector<std::string>)> done;
  };
  std::deque<SavePanel> savePanels;
  std::deque<OpenPanel> openPanels;

  struct Panel {
    std::string message;
    bool retry;
  };
  WindowModel model;
  FakeWebView webView;
  FakeWebView homeView;
  FakeCookieStore cookieStore;
  FakeButton resume;
  FakeButton notices;
  std::optional<Panel> panel;
  std::optional<double> loadProgress;  // the bar under the toolbar; none = hidden
  int panelsShown = 0;
  int alertsShown = 0;
  int presented = 0;
  std::vector<std::string> activationTokens;  // of presentWithActivationToken
  std::deque<Alert> alerts;
};

class FakeStatusItem : public StatusItem {
 public:
  void setTitle(const std::string& t) override {
    title = t;
    ++updates;
  }
  void setTooltip(const std::string& t) override {
    tooltip = t;
    ++updates;
  }
  void setAccessibleLabel(const std::string& l) override {
    label = l;
    ++updates;
  }
  std::vector<MenuEntry> menu;
  std::string title, tooltip, label;
  int updates = 0;  // calls of the three setters
};

class FakeUi : public Ui {
 public:
  explicit FakeUi(FakeMainLoop& loop) : loop_(loop) {}
  void installMainMenu(const std::vector<Menu>& m) override { menus = m; }
  MainWindow& createMainWindow(const WindowModel& model) override;
  StatusItem& createStatusItem(const std::vector<MenuEntry>& menu) override;
  void setLauncherBadge(std::optional<long long> count) override {
    badge = count;
    ++badgeUpdates;
  }
  void publishPendingCount(const PendingCount& pending) override { published.push_back(pending); }
  void updateMenuEntry(const MenuEntry& entry) override;
  // The entry of the menus or the status item's menu with `action`.
  const MenuEntry* menuEntry(Action action, bool inStatusMenu = false) const;

  std::vector<Menu> menus;
  std::unique_ptr<FakeWindow> window;
  std::unique_ptr<FakeStatusItem> status;
  std::optional<long long> badge;
  int badgeUpdates = 0;
  std::vector<PendingCount> published;  // every pending count published, in order
  std::vector<std::string> calls;       // creation order, for the launch sequence

 private:
  FakeMainLoop& loop_;
};

class FakeDesktop : public Desktop {
 public:
  void openExternal(const std::string& url) override { opened.push_back(url); }
  void showInFolder(const std::string& path) override { shownInFolder.push_back(path); }
  std::string resourceDirectory() const override { return "/res"; }
  std::optional<std::string> resourcePath(const std::string& name) const override {
    return "/res/" + name;
  }
  std::string executablePath() const override { return "/opt/brevalo/bin/brevalo"; }
  std::optional<std::string> autostartEntry() const override { return autostart; }
  bool setAutostartEntry(const std::optional<std::string>& content) override {
    if (autostartFails) return false;
    autostart = content;
    return true;
  }
  std::vector<std::string> opened;
  std::vector<std::string> shownInFolder;  // files shown in the file manager, in order
  std::optional<std::string> autostart;
  bool autostartFails = false;
};

class FakeNotificationCenter : public NotificationCenter {
 public:
  explicit FakeNotificationCenter(FakeMainLoop& loop) : loop_(loop) {}
  void requestAuthorization(std::function<void(bool, std::string)> done) override;
  void delivered(std::function<void(std::vector<DeliveredNotification>)> done) override;
  void remove(const std::vector<std::string>& identifiers) override;
  void add(const NotificationRequest& request, std::function<void(std::string)> done) override;
  void settings(std::function<void(NotificationSettings)> done) override;

  bool granted = true;
  std::string authorizationError;
  std::string addError;
  NotificationSettings current;
  std::vector<DeliveredNotification> shown;
  std::vector<std::vector<std::string>> removals;
  std::vector<NotificationRequest> added;
  int authorizationRequests = 0;

 private:
  FakeMainLoop& loop_;
};

class FakePushRegistrar : public PushRegistrar {
 public:
  void registerForRemoteNotifications() override { ++registrations; }
  int registrations = 0;
};

// All fakes together, with the Platform the controller is built on.
struct FakePlatform {
  FakeMainLoop loop;
  FakeClock clock;
  FakeLog log;
  FakePreferences preferences;
  FakeSecretStore secrets{loop};
  FakeHttp http{loop};
  FakeUi ui{loop};
  FakeDesktop desktop;
  FakeNotificationCenter notifications{loop};
  FakePushRegistrar push;
  Platform platform{loop, clock, log, preferences, secrets, http, ui, desktop, notifications, push};

  FakeWindow& window() { return *ui.window; }
  FakeWebView& web() { return ui.window->webView; }
  FakeWebView& home() { return ui.window->homeView; }
};

inline Cookie makeCookie(const std::string& name, const std::string& value,
                         const std::string& domain) {
  Cookie c;
  c.name = name;
  c.value = value;
  c.domain = domain;
  return c;
}

// The origin the controller tests run against.
Settings testSettings();

}  // namespace brevalo::test
