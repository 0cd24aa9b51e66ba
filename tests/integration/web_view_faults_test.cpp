// A real web view when things go wrong below the page: its web process goes
// away, or a load makes no progress. Needs a display (run under xvfb-run)
// and runs in a throw-away home, once per process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "default_web_events.h"
#include "main_loop_wait.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/web_context.h"
#include "silent_server.h"
#include "web_test_home.h"

namespace brevalo::gtk {
namespace {

namespace fs = std::filesystem;
using test::runMainLoopUntil;

// Answers like the controller does: a lost process is reloaded.
class ReloadingEvents : public DefaultWebEvents {
 public:
  void pageFinished(WebViewId, const std::optional<std::string>& url) override {
    finished.push_back(url.value_or(""));
  }
  void webProcessTerminated(WebViewId view) override {
    terminated.push_back(view);
    if (reloadOnLoss) reloadOnLoss->reload();
  }

  std::vector<std::string> finished;
  std::vector<WebViewId> terminated;
  WebView* reloadOnLoss = nullptr;
};

struct World {
  fs::path home;
  ReloadingEvents events;
  std::unique_ptr<WebContext> context;
  GtkWidget* window = nullptr;
  ~World() {
    if (window) gtk_widget_destroy(window);
    context.reset();
    if (!home.empty()) fs::remove_all(home);
  }
  std::string pages() const { return (home / "pages").string(); }
};
std::unique_ptr<World> world;
std::string setUpProblem;
bool displayed = false;

class WebViewFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = std::make_unique<World>();
    made->home = makeTempDir("brevalo-webview-XXXXXX");
    setUpProblem = useThrowAwayHome(made->home);
    if (!setUpProblem.empty()) return;
    fs::create_directory(made->pages());
    displayed = g_getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    if (!displayed) return;
    WebContextOptions options;
    options.readableDirectory = made->pages();
    made->context = std::make_unique<WebContext>(options, made->events);
    made->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    world = std::move(made);
  }
  static void TearDownTestSuite() { world.reset(); }

  void SetUp() override {
    ASSERT_EQ(setUpProblem, "");
    if (!displayed) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(world);
    world->events.finished.clear();
    world->events.terminated.clear();
    world->events.reloadOnLoss = nullptr;
  }

  // A web view in the window for the length of one test.
  std::unique_ptr<GtkWebView> makeView(
      std::chrono::milliseconds loadTimeout = GtkWebView::kLoadTimeout,
      WebViewId id = WebViewId::web) {
    auto view = std::make_unique<GtkWebView>(
        *world->context, WebViewModel{}, GTK_WINDOW(world->window), id, world->events, loadTimeout);
    gtk_container_add(GTK_CONTAINER(world->window), view->widget());
    gtk_widget_show_all(world->window);
    return view;
  }
  void dropView(std::unique_ptr<GtkWebView>& view) {
    gtk_container_remove(GTK_CONTAINER(world->window), view->widget());
    view.reset();
  }
};

TEST_F(WebViewFaults, ProcessLossReachesTheProgramAndAReloadBringsThePageBack) {
  const fs::path page = fs::path(world->pages()) / "page.html";
  std::ofstream(page) << "<!doctype html><title>t</title><p>hello</p>";
  auto view = makeView();
  auto& events = world->events;
  events.reloadOnLoss = view.get();

  view->loadFile(page.string(), world->pages());
  ASSERT_TRUE(runMainLoopUntil([&] { return events.finished.size() == 1; }));
  EXPECT_TRUE(events.terminated.empty());

  webkit_web_view_terminate_web_process(view->view());
  ASSERT_TRUE(runMainLoopUntil([&] { return events.finished.size() == 2; }))
      << "the page never came back";
  EXPECT_EQ(events.terminated, std::vector<WebViewId>{WebViewId::web});
  EXPECT_EQ(events.finished[1], events.finished[0]);
  dropView(view);
}

// The engine's web processes among this process's descendants (the sandbox
// puts its launcher in between).
int webProcessCount() {
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z') continue;
    pid_t pid = std::stoi(line.substr(0, open));
    children[parent].push_back(pid);
    names[pid] = line.substr(open + 1, close - open - 1);
  }
  int count = 0;
  std::vector<pid_t> queue{getpid()};
  while (!queue.empty()) {
    pid_t pid = queue.back();
    queue.pop_back();
    if (names[pid].rfind("WebKitWebProces", 0) == 0) ++count;
    for (pid_t child : children[pid]) queue.push_back(child);
  }
  return count;
}

// Hiding gives up the local page view's web process, and showing or
// reloading it brings the same page back; the service page view keeps its
// page when hidden. Nothing of this reaches the program as a lost process.
TEST_F(WebViewFaults, AHiddenHomeViewGivesUpItsProcessAndShowsItsPageAgain) {
  const fs::path page = fs::path(world->pages()) / "hidden.html";
  std::ofstream(page) << "<!doctype html><title>t</title><p>hidden</p>";
  struct Case {
    WebViewId id;
    bool reloadToShow;  // reload() while hidden instead of showing it
    bool dropsProcess;
  };
  for (const Case& c : {Case{WebViewId::home, false, true}, Case{WebViewId::home, true, true},
                        Case{WebViewId::web, false, false}}) {
    SCOPED_TRACE(c.id == WebViewId::home ? (c.reloadToShow ? "home, reloaded" : "home") : "web");
    // The views of earlier cases and tests have let their processes go.
    ASSERT_TRUE(runMainLoopUntil([] { return webProcessCount() == 0; }));
    world->events.finished.clear();
    world->events.terminated.clear();
    auto view = makeView(GtkWebView::kLoadTimeout, c.id);
    view->loadFile(page.string(), world->pages());
    ASSERT_TRUE(runMainLoopUntil([&] { return world->events.finished.size() == 1; }));
    const std::string url = world->events.finished[0];
    ASSERT_EQ(webProcessCount(), 1);

    view->setVisible(false);
    if (c.dropsProcess) {
      EXPECT_TRUE(runMainLoopUntil([] { return webProcessCount() == 0; }))
          << "the hidden view kept its web process";
    }
    test::drainMainLoop();
    EXPECT_EQ(webProcessCount(), c.dropsProcess ? 0 : 1);
    EXPECT_EQ(view->currentUrl(), url) << "a hidden view still names its page";
    EXPECT_TRUE(world->events.terminated.empty());

    if (c.reloadToShow) view->reload();
    view->setVisible(true);
    if (c.dropsProcess) {
      ASSERT_TRUE(runMainLoopUntil([&] { return world->events.finished.size() == 2; }))
          << "the page never came back";
      EXPECT_EQ(world->events.finished[1], url);
    }
    test::drainMainLoop();
    EXPECT_EQ(world->events.finished.size(), c.dropsProcess ? 2U : 1U) << "loaded once when shown";
    EXPECT_EQ(webProcessCount(), 1);
    EXPECT_TRUE(world->events.terminated.empty());
    dropView(view);
  }
}

// The home view hidden while its first page still loads (a launch that
// resumes a saved session): its web process, still starting, finishes the
// page before it is ended. Ended mid-start, it is cut off from the buses it
// is connecting to and logs criticals on its way out.
TEST_F(WebViewFaults, AHomeViewHiddenWhileItsPageLoadsEndsItsProcessOnceLoaded) {
  const fs::path page = fs::path(world->pages()) / "starting.html";
  std::ofstream(page) << "<!doctype html><title>t</title><p>starting</p>";
  ASSERT_TRUE(runMainLoopUntil([] { return webProcessCount() == 0; }));
  auto view = makeView(GtkWebView::kLoadTimeout, WebViewId::home);
  view->loadFile(page.string(), world->pages());
  view->setVisible(false);
  ASSERT_TRUE(runMainLoopUntil([&] { return world->events.finished.size() == 1; }))
      << "the page was cut off while loading";
  const std::string url = world->events.finished[0];
  EXPECT_TRUE(runMainLoopUntil([] { return webProcessCount() == 0; }))
      << "the hidden view kept its web process after the load";
  EXPECT_EQ(view->currentUrl(), url);
  EXPECT_TRUE(world->events.terminated.empty());

  view->setVisible(true);
  ASSERT_TRUE(runMainLoopUntil([&] { return world->events.finished.size() == 2; }))
      << "the page never came back";
  EXPECT_EQ(world->events.finished[1], url);
  EXPECT_TRUE(world->events.terminated.empty());
  dropView(view);
}

TEST_F(WebViewFaults, ALoadWithoutProgressIsStoppedAsAFailedLoad) {
  test::SilentServer server;
  ASSERT_GT(server.port(), 0);
  // Long enough for the new web process to take the load up: a stop sent
  // before that is lost, and the load never ends (WebKitGTK 2.50).
  auto view = makeView(std::chrono::milliseconds(5000));
  bool finished = false;
  bool cancelled = false;
  g_signal_connect(view->view(), "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error,
                                  gpointer seen) -> gboolean {
                     *static_cast<bool*>(seen) = g_error_matches(error, WEBKIT_NETWORK_ERROR,
                                                                 WEBKIT_NETWORK_ERROR_CANCELLED);
                     return FALSE;
                   }),
                   &cancelled);
  g_signal_connect(view->view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer seen) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(seen) = true;
                   }),
                   &finished);

  // Nothing but the stop ends this load: the server holds the connection
  // without a word, and the network layer would wait far longer.
  view->loadUrl(server.url("/never"));
  ASSERT_TRUE(runMainLoopUntil([&] { return finished; })) << "the load was never stopped";
  EXPECT_TRUE(cancelled) << "not ended as a failed load";
  EXPECT_FALSE(webkit_web_view_is_loading(view->view()));
  test::drainMainLoop();
  EXPECT_TRUE(world->events.finished.empty()) << "a stopped load is not a finished page";
  g_signal_handlers_disconnect_by_data(view->view(), &finished);
  g_signal_handlers_disconnect_by_data(view->view(), &cancelled);
  dropView(view);
}

// The engine takes a URL as a C string, so one holding a NUL would load what
// comes before it: a URL holding any control byte is not loaded at all.
TEST_F(WebViewFaults, AUrlHoldingAControlByteIsNotLoaded) {
  auto view = makeView();
  for (const std::string& url :
       {std::string("https://127.0.0.1:9/api/..\0x", 28), std::string("https://127.0.0.1:9/a\tb"),
        std::string("https://127.0.0.1:9/a\nb"), std::string("https://127.0.0.1:9/a\x7F")}) {
    SCOPED_TRACE(testing::PrintToString(url));
    view->loadUrl(url);
    EXPECT_FALSE(webkit_web_view_is_loading(view->view()));
    EXPECT_EQ(webkit_web_view_get_uri(view->view()), nullptr);
    webkit_web_view_stop_loading(view->view());
  }
  dropView(view);
}

}  // namespace
}  // namespace brevalo::gtk
