// A real web view whose web process goes away: the backend tells the
// program which view lost it, and a reload brings the page back. Needs a
// display (run under xvfb-run) and runs in a throw-away home.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_loop_wait.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/web_context.h"

namespace brevalo::gtk {
namespace {

namespace fs = std::filesystem;
using test::runMainLoopUntil;

// Gives an empty path on failure. Callers must check for that, since joining data onto it would
// give a relative path in the working directory.
fs::path makeTempDir(const char* pattern) {
  GUnique<char> dir(g_dir_make_tmp(pattern, nullptr));
  return dir ? fs::path(dir.get()) : fs::path();
}

// Answers like the controller does: a lost process is reloaded.
class ReloadingEvents : public WebEvents {
 public:
  void decideNavigation(WebViewId, const NavigationAction&,
                        const std::function<void(PolicyDecision)>& decide) override {
    // Decides at once, inside the call, and lets both the first load and the reload go ahead.
    decide(PolicyDecision::allow);
  }
  bool acceptsNewWindow(const std::optional<std::string>&) override { return false; }
  void pageFinished(WebViewId, const std::optional<std::string>& url) override {
    finished.push_back(url.value_or(""));
  }
  void webProcessTerminated(WebViewId view) override {
    // The loss is recorded first, then the reload starts from within this notification; the test
    // itself never asks for one.
    terminated.push_back(view);
    if (reloadOnLoss) reloadOnLoss->reload();
  }
  void scriptMessage(const std::string&, const Json&, const ScriptFrame&) override {}
  void downloadDestination(const std::string&,
                           std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void openPanel(bool, std::function<void(std::vector<std::string>)> done) override { done({}); }
  void scriptAlert(const std::string&, std::function<void()> done) override { done(); }
  void scriptConfirm(const std::string&, std::function<void(bool)> done) override { done(false); }

  // One entry per finished page, in order, with an empty string when there was no URL. The test
  // waits on its size.
  std::vector<std::string> finished;
  std::vector<WebViewId> terminated;
  // Not owned. While it is null, a loss is only recorded.
  WebView* reloadOnLoss = nullptr;
};

TEST(WebProcess, LossReachesTheProgramAndAReloadBringsThePageBack) {
  const fs::path home = makeTempDir("brevalo-webproc-XXXXXX");
  ASSERT_FALSE(home.empty());
  for (const char* dir : {"data", "cache", "run", "pages"}) fs::create_directory(home / dir);
  // These must be set before GTK and WebKit start, because GLib looks up the XDG directories once
  // and keeps the result.
  g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
  if (!g_getenv("XDG_RUNTIME_DIR")) g_setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), TRUE);
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
  if (!g_getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  // Checks that the data directory begins with the temporary home, before any web context exists
  // that could write elsewhere.
  ASSERT_EQ(WebContext::dataDirectory().rfind(home.string(), 0), 0u)
      << "the engine would write into " << WebContext::dataDirectory();

  const fs::path page = home / "pages" / "page.html";
  // The temporary stream closes at the end of this statement, so the page is completely on disk
  // before it is loaded.
  std::ofstream(page) << "<!doctype html><title>t</title><p>hello</p>";

  // Declared outside the blocks below so that it outlives the context and the view, which report
  // to it.
  ReloadingEvents events;
  {
    WebContextOptions options;
    options.readableDirectory = (home / "pages").string();
    WebContext context(options, events);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    {
      GtkWebView view(context, WebViewModel{}, GTK_WINDOW(window), WebViewId::web, events);
      gtk_container_add(GTK_CONTAINER(window), view.widget());
      gtk_widget_show_all(window);
      // Has to be set before the process is ended, or nothing would reload the page and the second
      // wait would run out.
      events.reloadOnLoss = &view;

      view.loadFile(page.string(), options.readableDirectory);
      ASSERT_TRUE(runMainLoopUntil([&] { return events.finished.size() == 1; }));
      EXPECT_TRUE(events.terminated.empty());

      // The first load has finished by now, so a second entry in finished stands for the page
      // coming back.
      webkit_web_view_terminate_web_process(view.view());
      ASSERT_TRUE(runMainLoopUntil([&] { return events.finished.size() == 2; }))
          << "the page never came back";
      EXPECT_EQ(events.terminated, std::vector<WebViewId>{WebViewId::web});
      // The same URL both times shows that the reload brought back the original page and not some
      // other one.
      EXPECT_EQ(events.finished[1], events.finished[0]);
      // Takes the widget out of the window while both still exist; the view then goes at the end
      // of this block, before the window and the context.
      gtk_container_remove(GTK_CONTAINER(window), view.widget());
    }
    gtk_widget_destroy(window);
  }
  // Runs after the context is gone, so its directories are no longer in use by it.
  fs::remove_all(home);
}

}  // namespace
}  // namespace brevalo::gtk
