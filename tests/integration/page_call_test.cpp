// The program's answers reach the local sign-in page as data: the real
// login.html in a real web view, called the way the sign-in calls it. Needs a
// display (run under xvfb-run) and runs in a throw-away home, once per
// process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "default_web_events.h"
#include "main_loop_wait.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/web_context.h"
#include "web_test_home.h"

namespace brevalo::gtk {
namespace {

namespace fs = std::filesystem;
using test::runMainLoopUntil;

class FinishedPages : public DefaultWebEvents {
 public:
  void pageFinished(WebViewId, const std::optional<std::string>& url) override {
    finished.push_back(url.value_or(""));
  }
  std::vector<std::string> finished;
};

struct World {
  fs::path home;
  std::string resources;
  FinishedPages events;
  std::unique_ptr<WebContext> context;
  GtkWidget* window = nullptr;
  ~World() {
    if (window) gtk_widget_destroy(window);
    context.reset();
    if (!home.empty()) fs::remove_all(home);
  }
};
std::unique_ptr<World> world;
std::string setUpProblem;
bool displayed = false;

// The text a script evaluated in the page's main frame gave; nothing when it
// gave no text or failed.
std::optional<std::string> evaluate(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    std::optional<std::string> text;
  };
  auto answer = std::make_shared<Answer>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
        auto value = adoptGRef(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (value && jsc_value_is_string(value.get())) {
          GUnique<char> text(jsc_value_to_string(value.get()));
          (*held)->text = text.get();
        }
        (*held)->done = true;
      },
      new std::shared_ptr<Answer>(answer));
  EXPECT_TRUE(runMainLoopUntil([&] { return answer->done; })) << "no answer to " << script;
  return answer->text;
}

class PageCalls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = std::make_unique<World>();
    made->home = makeTempDir("brevalo-pagecall-XXXXXX");
    setUpProblem = useThrowAwayHome(made->home);
    if (!setUpProblem.empty()) return;
    made->resources = GtkDesktop::findResourceDirectory(g_getenv);
    if (!fs::is_regular_file(fs::path(made->resources) / "login.html"))
      return void(setUpProblem = "no login.html in " + made->resources);
    displayed = g_getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    if (!displayed) return;
    WebContextOptions options;
    options.readableDirectory = made->resources;
    made->context = std::make_unique<WebContext>(options, made->events);
    made->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    world = std::move(made);
  }
  static void TearDownTestSuite() { world.reset(); }

  void SetUp() override {
    ASSERT_EQ(setUpProblem, "");
    if (!displayed) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(world);
    view_ = std::make_unique<GtkWebView>(*world->context, WebViewModel{}, GTK_WINDOW(world->window),
                                         WebViewId::home, world->events);
    gtk_container_add(GTK_CONTAINER(world->window), view_->widget());
    gtk_widget_show_all(world->window);
    world->events.finished.clear();
    view_->loadFile((fs::path(world->resources) / "login.html").string(), world->resources);
    ASSERT_TRUE(runMainLoopUntil([&] { return !world->events.finished.empty(); }));
  }
  void TearDown() override {
    if (!view_) return;
    gtk_container_remove(GTK_CONTAINER(world->window), view_->widget());
    view_.reset();
  }

  // What the page shows once result() has run: its message and the labels of
  // the users listed.
  struct Shown {
    std::string message;
    std::vector<std::string> users;
  };
  Shown callResult(const Json& answer) {
    view_->callFunction("result", answer.dump());
    std::optional<std::string> state;
    auto answered = [&] {
      state = evaluate(view_->view(), R"js(
        (() => {
          const message = document.getElementById("message").textContent;
          const users = Array.from(document.querySelectorAll("#users .user-name"),
                                   (name) => name.textContent);
          return message || users.length ? JSON.stringify({message, users}) : "";
        })())js");
      return state && !state->empty();
    };
    EXPECT_TRUE(runMainLoopUntil(answered)) << "result() was never called";
    Json shown = Json::parse(state.value_or("{}"), nullptr, false);
    if (!shown.is_object()) return {};
    return {shown.value("message", ""), shown.value("users", std::vector<std::string>{})};
  }

  std::unique_ptr<GtkWebView> view_;
};

TEST_F(PageCalls, AUserListReachesThePage) {
  auto shown = callResult(
      Json{{"users", {{{"name", "Kurye Ali"}, {"role", "courier"}}, {{"name", "Veli"}}}}});
  EXPECT_EQ(shown.users, (std::vector<std::string>{"Kurye Ali", "Veli"}));
}

// Text that would end a script literal stays text, and a "__proto__" key is
// an ordinary key of the answer: its users are not the answer's users and no
// other object of the page sees them.
TEST_F(PageCalls, AnAnswerReachesThePageAsData) {
  const std::string detail = "</script><b id=\"eklenen\">'\"\u2028\\\"); alert(1); //";
  auto shown = callResult(Json{
      {"detail", detail},
      {"__proto__", {{"users", {{{"name", "Sahte"}, {"role", "courier"}}}}, {"detail", "sahte"}}}});
  EXPECT_EQ(shown.message, detail);
  EXPECT_TRUE(shown.users.empty());
  EXPECT_EQ(evaluate(view_->view(),
                     "String(document.getElementById('eklenen') === null && "
                     "({}).users === undefined && Object.prototype.detail === undefined)"),
            "true");
}

}  // namespace
}  // namespace brevalo::gtk
