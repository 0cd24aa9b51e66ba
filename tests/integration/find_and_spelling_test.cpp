// The find bar on a real web view, and the spell checker's languages of a
// real web context. Needs a display (run under xvfb-run) and runs in a
// throw-away home, once per process.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "default_web_events.h"
#include "main_loop_wait.h"
#include "platform/gtk/find_bar.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/web_context.h"
#include "shell/spelling.h"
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

std::vector<std::string> spellingLanguagesOf(WebKitWebContext* context) {
  std::vector<std::string> names;
  if (!webkit_web_context_get_spell_checking_enabled(context)) return names;
  const char* const* languages = webkit_web_context_get_spell_checking_languages(context);
  for (auto* name = languages; name && *name; ++name) names.emplace_back(*name);
  return names;
}

class FindAndSpelling : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = std::make_unique<World>();
    made->home = makeTempDir("brevalo-find-XXXXXX");
    setUpProblem = useThrowAwayHome(made->home);
    if (!setUpProblem.empty()) return;
    displayed = g_getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    if (!displayed) return;
    fs::create_directory(made->home / "pages");
    std::ofstream(made->home / "pages" / "find.html")
        << "<!doctype html><meta charset=utf-8><p>Elma, armut. ELMA ve elma.</p>"
           "<p>Son satır: elmalı turta.</p>";
    WebContextOptions options;
    options.readableDirectory = (made->home / "pages").string();
    made->context = std::make_unique<WebContext>(options, made->events);
    made->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    world = std::move(made);
  }
  static void TearDownTestSuite() { world.reset(); }

  void SetUp() override {
    ASSERT_EQ(setUpProblem, "");
    if (!displayed) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(world);
  }
};

// Typing finds the matches (any case, within words too) and the bar says
// where it is; next and previous go round; text not on the page says so;
// closing empties the place.
TEST_F(FindAndSpelling, TheFindBarCountsAndMovesThroughTheMatches) {
  GtkWebView view(*world->context, WebViewModel{}, GTK_WINDOW(world->window), WebViewId::web,
                  world->events);
  FindBar bar("Sayfada bul", "Bulunamadı", [&] { return view.view(); });
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), bar.widget(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), view.widget(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(world->window), column);
  gtk_window_set_default_size(GTK_WINDOW(world->window), 800, 600);
  gtk_widget_show_all(world->window);
  world->events.finished.clear();
  view.loadFile((world->home / "pages" / "find.html").string(), "");
  ASSERT_TRUE(runMainLoopUntil([&] { return !world->events.finished.empty(); }));

  auto says = [&](const std::string& expected) {
    return runMainLoopUntil([&] { return bar.place() == expected; });
  };
  bar.open();
  EXPECT_TRUE(bar.isOpen());
  gtk_entry_set_text(GTK_ENTRY(bar.field()), "elma");
  EXPECT_TRUE(says("1 / 4")) << bar.place();
  bar.next(false);
  EXPECT_TRUE(says("2 / 4")) << bar.place();
  bar.next(true);
  bar.next(true);
  EXPECT_TRUE(says("4 / 4")) << bar.place();
  bar.next(false);
  EXPECT_TRUE(says("1 / 4")) << bar.place();

  gtk_entry_set_text(GTK_ENTRY(bar.field()), "karpuz");
  EXPECT_TRUE(says("Bulunamadı")) << bar.place();
  bar.next(false);  // nothing to move to
  EXPECT_EQ(bar.place(), "Bulunamadı");

  gtk_entry_set_text(GTK_ENTRY(bar.field()), "armut");
  EXPECT_TRUE(says("1 / 1")) << bar.place();
  bar.close();
  EXPECT_FALSE(bar.isOpen());
  EXPECT_EQ(bar.place(), "");
  gtk_container_remove(GTK_CONTAINER(world->window), column);
}

// Turkish first, then the desktop's language, each only with its
// dictionary; with none, spell-checking stays off.
TEST_F(FindAndSpelling, SpellCheckingLanguagesFollowTheInstalledDictionaries) {
  fs::path dictionaries = world->home / "dictionaries";
  fs::create_directory(dictionaries);
  auto withDictionaries = [&](const std::vector<std::string>& names) {
    for (const auto& entry : fs::directory_iterator(dictionaries)) fs::remove(entry);
    for (const auto& name : names) {
      std::ofstream(dictionaries / (name + ".dic")) << "1\nelma\n";
      std::ofstream(dictionaries / (name + ".aff")) << "SET UTF-8\n";
    }
    // What the program's start does: the rule over the desktop's language
    // and the dictionaries found.
    WebContextOptions options;
    options.spellingLanguages = spellingLanguages(
        {"en_US", "en", "C"}, WebContext::installedDictionaries({dictionaries.string()}));
    FinishedPages events;
    WebContext context(options, events);
    // The dictionaries are loaded once the first page has finished, not
    // while it loads.
    std::vector<std::string> beforeAnyPage = spellingLanguagesOf(context.get());
    context.pageLoaded();
    EXPECT_TRUE(runMainLoopUntil([&] { return context.spellCheckingStarted(); }));
    return std::pair(beforeAnyPage, spellingLanguagesOf(context.get()));
  };
  using Languages = std::vector<std::string>;
  // The engine's spell checker is one for the whole process: once turned
  // on it stays on, so the case without dictionaries comes first.
  EXPECT_EQ(withDictionaries({}), std::pair(Languages{}, Languages{}));
  EXPECT_EQ(withDictionaries({"tr_TR"}), std::pair(Languages{}, Languages{"tr_TR"}));
  EXPECT_EQ(withDictionaries({"tr_TR", "en_US"}).second, (Languages{"tr_TR", "en_US"}));
  // A .dic without its .aff is no dictionary.
  for (const auto& entry : fs::directory_iterator(dictionaries)) fs::remove(entry);
  std::ofstream(dictionaries / "tr_TR.dic") << "1\nelma\n";
  EXPECT_TRUE(WebContext::installedDictionaries({dictionaries.string()}).empty());
}

}  // namespace
}  // namespace brevalo::gtk
