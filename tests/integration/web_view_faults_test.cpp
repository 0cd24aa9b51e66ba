// A real web view when things go wrong below the page: its web process goes
// away, or a load makes no progress. Needs a display (run under xvfb-run)
// and runs in a throw-away home, once per process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
      std::chrono::milliseconds loadTimeout = GtkWebView::kLoadTimeout) {
    auto view =
        std::make_unique<GtkWebView>(*world->context, WebViewModel{}, GTK_WINDOW(world->window),
                                     WebViewId::web, world->events, loadTimeout);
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

}  // namespace
}  // namespace brevalo::gtk
