/*
 * The fakes record what the controller asks of the platform and leave the answers to the test.
 * Answers from the secret store, HTTP, cookies and notifications are posted to the fake main loop,
 * so they arrive only when a test drains it. The secret and cookie stores can also hold the calls
 * themselves, which releaseOne then runs one by one. Preferences keep the current values apart
 * from the stored ones, so a test can tell a deferred change from a written one.
 */
#include "fakes/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/json_text.h"

namespace brevalo::test {

void FakeMainLoop::drain() {
  // A bound keeps a test that posts forever from hanging.
  for (int i = 0; i < 100000 && !queue_.empty(); ++i) {
    // The work is taken off the queue before it runs, because it may post more work to the same
    // queue.
    auto work = std::move(queue_.front());
    queue_.pop_front();
    work();
  }
  if (!queue_.empty()) throw std::runtime_error("main loop never became idle");
}

// Owns a timer's registration: destroying the handle removes the timer. It refers to the loop, so
// it must not outlive it.
class FakeMainLoop::Handle : public RepeatingTimer {
 public:
  Handle(FakeMainLoop& loop, int id) : loop_(loop), id_(id) {}
  ~Handle() override {
    std::erase_if(loop_.timers, [this](const Timer& t) { return t.id == id_; });
  }

 private:
  FakeMainLoop& loop_;
  int id_;
};

std::unique_ptr<RepeatingTimer> FakeMainLoop::repeat(std::chrono::milliseconds interval,
                                                     std::function<void()> tick) {
  // Ids only count up and are not reused, so an old handle cannot remove a newer timer.
  timers.push_back({interval, std::move(tick), ++lastTimer_});
  return std::make_unique<Handle>(*this, lastTimer_);
}

// Runs each timer once whatever its interval. The ids are copied first because a tick may add or
// remove timers: added ones wait for the next call, and removed ones are skipped.
void FakeMainLoop::fireTimers() {
  std::vector<int> ids;
  for (const auto& timer : timers) ids.push_back(timer.id);
  for (int id : ids) {
    auto it = std::ranges::find(timers, id, &Timer::id);
    if (it == timers.end()) continue;
    auto tick = it->tick;  // the tick may remove its own timer
    tick();
  }
}

std::string FakeClock::newUuid() {
  char text[40];
  // The 36 characters and the terminator fit in the 40 bytes. The first call ends in 000000000001,
  // so tests can predict the ids.
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012X", ++uuidCounter);
  return text;
}

std::optional<Json> FakePreferences::get(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

void FakePreferences::set(const std::string& key, Json value) {
  auto it = values.find(key);
  // An equal value is not written, so `writes` counts real changes. It does not flush a deferred
  // change that is still waiting either.
  if (it != values.end() && it->second == value) return;
  values[key] = std::move(value);
  write();
}

void FakePreferences::remove(const std::string& key) {
  // Removing an absent key writes nothing.
  if (values.erase(key)) write();
}

// The new value can be read at once, but `stored` keeps the old one until flush() or the next
// write by set() or remove().
void FakePreferences::setDeferred(const std::string& key, Json value) {
  auto it = values.find(key);
  if (it != values.end() && it->second == value) return;
  values[key] = std::move(value);
  deferred = true;
}

void FakePreferences::flush() {
  if (deferred) write();
}

void FakePreferences::write() {
  // The whole map is copied, so any write also carries the deferred changes along.
  stored = values;
  deferred = false;
  ++writes;
}

// Clearing `hold` does not run the calls already held; a later call then runs at once and
// overtakes them.
void FakeSecretStore::perform(std::function<void()> call) {
  if (hold)
    held_.push_back(std::move(call));
  else
    call();
}

// Runs the oldest held call and tells whether there was one. Its completion still needs the loop
// to be drained.
bool FakeSecretStore::releaseOne() {
  if (held_.empty()) return false;
  auto call = std::move(held_.front());
  held_.pop_front();
  call();
  return true;
}

void FakeSecretStore::read(std::function<void(SecretStatus, std::string)> done) {
  perform([this, done = std::move(done)] {
    ++reads;
    // The state is looked at when the call runs, not when it was requested, so a held read sees
    // writes released before it. An unreadable store reports failure even if it has an item.
    auto status = !readable ? SecretStatus::failed
                  : item    ? SecretStatus::ok
                            : SecretStatus::notFound;
    std::string blob = status == SecretStatus::ok ? *item : "";
    loop_.post([done, status, blob] { done(status, blob); });
  });
}

void FakeSecretStore::write(std::string blob, std::function<void(bool)> done) {
  perform([this, blob = std::move(blob), done = std::move(done)] {
    // Failed attempts are counted too; they leave the item as it was and answer false.
    ++writes;
    if (writable) item = blob;
    loop_.post([done, ok = writable] { done(ok); });
  });
}

void FakeSecretStore::keepAside(std::string blob, std::string account,
                                std::function<void(bool)> done) {
  perform([this, blob = std::move(blob), account = std::move(account), done = std::move(done)] {
    if (writable) aside[account] = blob;
    loop_.post([done, ok = writable] { done(ok); });
  });
}

void FakeHttp::send(HttpRequest request, HttpCompletion completion) {
  // Nothing is answered here. The request waits in `sent` until a test calls answer(), which is
  // how a test keeps one in flight.
  sent.push_back(std::make_shared<Pending>(Pending{std::move(request), std::move(completion)}));
}

void FakeHttp::answer(const std::shared_ptr<Pending>& pending,
                      std::optional<HttpResponse> response) {
  // A second answer is a mistake in the test and stops it. An empty response is passed on to the
  // completion as it is.
  if (pending->answered) throw std::logic_error("request answered twice");
  pending->answered = true;
  if (!pending->completion) return;
  // The lambda shares ownership of the request, so the completion is still there when the loop
  // runs it.
  loop_.post([pending, response = std::move(response)] { pending->completion(response); });
}

void FakeHttp::answer(std::size_t index, int status, std::optional<std::string> body) {
  answer(sent.at(index), HttpResponse{status, {}, std::move(body)});
}

std::vector<std::shared_ptr<FakeHttp::Pending>> FakeHttp::to(const std::string& urlSuffix) const {
  std::vector<std::shared_ptr<Pending>> found;
  for (const auto& p : sent) {
    const auto& url = p->request.url;
    // The length is compared first because the subtraction is unsigned: an address shorter than
    // the suffix would wrap around to a huge position.
    if (url.size() >= urlSuffix.size() &&
        url.compare(url.size() - urlSuffix.size(), urlSuffix.size(), urlSuffix) == 0)
      found.push_back(p);
  }
  return found;
}

Json FakeScriptBody::read() const {
  // Counted before parsing, so a body that cannot be parsed still counts as read.
  ++reads;
  return parseJson(text);
}

void FakeWebView::loadUrl(const std::string& u) {
  loads.push_back(u);
  url = u;
}

void FakeWebView::loadFile(const std::string& path, const std::string& readAccessDir) {
  loads.push_back("file://" + path);
  url = "file://" + path;
  readAccess = readAccessDir;
}

void FakeCookieStore::perform(std::function<void()> call) {
  if (hold)
    held_.push_back(std::move(call));
  else
    call();
}

bool FakeCookieStore::releaseOne() {
  if (held_.empty()) return false;
  auto call = std::move(held_.front());
  held_.pop_front();
  call();
  return true;
}

void FakeCookieStore::getAll(std::function<void(std::vector<Cookie>)> done) {
  // The cookies are copied when the call runs; changes made before the loop delivers the answer do
  // not show in it.
  perform([this, done = std::move(done)] { loop_.post([done, found = cookies] { done(found); }); });
}

void FakeCookieStore::set(const Cookie& cookie, std::function<void()> done) {
  perform([this, cookie, done = std::move(done)] {
    // Name, domain and path together identify a cookie, so setting it again replaces the old one
    // instead of adding a second.
    std::erase_if(cookies, [&](const Cookie& c) {
      return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    cookies.push_back(cookie);
    loop_.post([done] {
      if (done) done();
    });
  });
}

void FakeWindow::showStatusPanel(const std::string& message, bool retry) {
  panel = Panel{message, retry};
  // Counts each showing, even of the same text, which `panel` alone could not reveal.
  ++panelsShown;
}

void FakeWindow::alert(const std::string& message, const std::string& informative,
                       const std::vector<std::string>& buttons, std::function<void(int)> done) {
  alerts.push_back({message, informative, buttons, std::move(done)});
  ++alertsShown;
}

void FakeWindow::answerAlert(int index) {
  if (alerts.empty()) throw std::logic_error("no alert is open");
  // Answers the oldest alert. It is removed before its callback runs, so the callback may open
  // another one.
  auto alert = std::move(alerts.front());
  alerts.pop_front();
  if (alert.done) alert.done(index);
}

// `calls` keeps the order in which the parts of the interface are created. Creating a second
// window destroys the first, and references to it with it.
MainWindow& FakeUi::createMainWindow(const WindowModel& model) {
  calls.push_back("window");
  window = std::make_unique<FakeWindow>(loop_, model);
  return *window;
}

StatusItem& FakeUi::createStatusItem(const std::vector<MenuEntry>& menu) {
  calls.push_back("status");
  status = std::make_unique<FakeStatusItem>();
  status->menu = menu;
  return *status;
}

void FakeNotificationCenter::requestAuthorization(std::function<void(bool, std::string)> done) {
  ++authorizationRequests;
  // The grant is read when the loop runs, so a test may still change it after the request.
  loop_.post([this, done = std::move(done)] { done(granted, authorizationError); });
}

void FakeNotificationCenter::delivered(
    std::function<void(std::vector<DeliveredNotification>)> done) {
  loop_.post([this, done = std::move(done)] { done(shown); });
}

void FakeNotificationCenter::remove(const std::vector<std::string>& identifiers) {
  // Each request is recorded, even if none of its identifiers is shown.
  removals.push_back(identifiers);
  std::erase_if(shown, [&](const DeliveredNotification& n) {
    for (const auto& id : identifiers)
      if (id == n.identifier) return true;
    return false;
  });
}

void FakeNotificationCenter::add(const NotificationRequest& request,
                                 std::function<void(std::string)> done) {
  // Recorded even when addError makes the request fail; in that case nothing is shown and the
  // callback gets the error text.
  added.push_back(request);
  if (addError.empty()) {
    // Like a notification server: the same identifier replaces the one shown.
    DeliveredNotification notification{request.identifier, request.userInfo,
                                       !request.soundPath.empty()};
    auto same = std::find_if(shown.begin(), shown.end(), [&](const DeliveredNotification& n) {
      return n.identifier == request.identifier;
    });
    if (same != shown.end())
      *same = std::move(notification);
    else
      shown.push_back(std::move(notification));
  }
  loop_.post([this, done = std::move(done)] {
    if (done) done(addError);
  });
}

void FakeNotificationCenter::settings(std::function<void(NotificationSettings)> done) {
  loop_.post([this, done = std::move(done)] { done(current); });
}

// Fixed settings that the addresses written out in the tests rely on.
Settings testSettings() {
  Settings s;
  s.serviceOrigin = "https://app.brevalo.com.tr";
  s.serviceHost = "app.brevalo.com.tr";
  s.paymentHosts = {"odeme.example.com.tr", "www.odeme.example.com.tr"};
  return s;
}

}  // namespace brevalo::test

namespace brevalo::test {
namespace {

// Searches depth first, an entry before its submenu, and gives the first match or null. The
// pointer is good only while the menus are not rebuilt.
MenuEntry* findEntry(std::vector<MenuEntry>& entries, Action action) {
  for (auto& entry : entries) {
    if (entry.action == action) return &entry;
    if (auto* inner = findEntry(entry.submenu, action)) return inner;
  }
  return nullptr;
}

// Updates each entry with the action at any depth, and only its title, enabled and checked state;
// its submenu is kept.
void updateIn(std::vector<MenuEntry>& entries, const MenuEntry& update) {
  for (auto& entry : entries) {
    if (entry.action == update.action) {
      entry.title = update.title;
      entry.enabled = update.enabled;
      entry.checked = update.checked;
    }
    updateIn(entry.submenu, update);
  }
}

}  // namespace

void FakeUi::updateMenuEntry(const MenuEntry& entry) {
  for (auto& menu : menus) updateIn(menu.entries, entry);
  if (status) updateIn(status->menu, entry);
}

const MenuEntry* FakeUi::menuEntry(Action action, bool inStatusMenu) const {
  // The cast only lets the const method share findEntry; nothing is changed and the result is
  // const again.
  auto& self = const_cast<FakeUi&>(*this);
  if (inStatusMenu) return status ? findEntry(self.status->menu, action) : nullptr;
  for (auto& menu : self.menus) {
    if (auto* found = findEntry(menu.entries, action)) return found;
  }
  return nullptr;
}

}  // namespace brevalo::test
