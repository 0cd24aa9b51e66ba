// The context menu of a real web view offers the Turkish dictionary's
// corrections for a misspelled word in a page's text field. Needs a display
// (run under with_display.sh) and a process of its own: the engine's spell
// checker is one for the whole process, and the languages are those the
// program's start picks from the installed dictionaries.

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "default_web_events.h"
#include "main_loop_wait.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/web_context.h"
#include "shell/spelling.h"
#include "web_test_home.h"

namespace brevalo::gtk {
namespace {

namespace fs = std::filesystem;
using test::runMainLoopUntil;

// The misspelled word, first in the field, and the correction the Turkish
// dictionary offers for it.
constexpr const char* kMisspelled = "merhba";
constexpr const char* kCorrection = "merhaba";
// Where the field lies on the page (CSS pixels, no zoom): its text starts
// at its top-left corner, one line of 24-pixel monospace.
constexpr int kFieldLeft = 20;
constexpr int kFieldTop = 20;
constexpr int kLineHeight = 32;

class FinishedPages : public DefaultWebEvents {
 public:
  void pageFinished(WebViewId, const std::optional<std::string>&) override { ++finished; }
  int finished = 0;
};

struct World {
  fs::path home;
  FinishedPages events;
  std::vector<std::string> languages;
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

// What the engine offered in one context menu.
struct OfferedMenu {
  int shown = 0;
  std::vector<std::string> guesses;  // the labels of the spelling guesses
  bool ignoreSpelling = false;
};

// The page's context menu, kept from showing: its spelling guesses are read
// here.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) {
  auto& offered = *static_cast<OfferedMenu*>(data);
  offered.guesses.clear();
  offered.ignoreSpelling = false;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: {
        // The label is kept only on the item's GtkAction in this API.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* action = webkit_context_menu_item_get_action(entry);
        const char* label = action ? gtk_action_get_label(action) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        offered.guesses.emplace_back(label ? label : "");
        break;
      }
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        offered.ignoreSpelling = true;
        break;
      default:
        break;
    }
  }
  ++offered.shown;
  return TRUE;
}

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

// A press or release of the right mouse button at (x, y) of `widget`, as
// the display server would deliver it.
EventPtr rightButton(GtkWidget* widget, GdkEventType type, double x, double y) {
  EventPtr event(gdk_event_new(type));
  GdkWindow* window = gtk_widget_get_window(widget);
  event->button.window = GDK_WINDOW(g_object_ref(window));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = 3;
  int rootX = 0;
  int rootY = 0;
  gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &rootX, &rootY);
  event->button.x_root = rootX;
  event->button.y_root = rootY;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  gdk_event_set_device(event.get(), gdk_seat_get_pointer(seat));
  return event;
}

// Runs a script in the page and waits for it to have run.
bool runScript(WebKitWebView* view, const std::string& script) {
  struct Done {
    bool ran = false;
    bool failed = false;
  } done;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& answer = *static_cast<Done*>(data);
        GOut<GError> error;
        GRef<JSCValue> value = adoptGRef(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        answer.failed = !value;
        answer.ran = true;
      },
      &done);
  return runMainLoopUntil([&] { return done.ran; }) && !done.failed;
}

// Whether the engine has drawn its spelling mark (a red wavy line) under the
// first line of the field: the page is black text on white, so any strongly
// red pixel there is the mark.
bool spellingMarkDrawn(WebKitWebView* view) {
  struct Snapshot {
    bool answered = false;
    bool marked = false;
  } snapshot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& shot = *static_cast<Snapshot*>(data);
        shot.answered = true;
        GOut<GError> error;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
        if (!surface) return;
        std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> owned(
            surface, &cairo_surface_destroy);
        cairo_surface_flush(surface);
        if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 &&
            cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24)
          return;
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* pixels = cairo_image_surface_get_data(surface);
        const int right = std::min(width, kFieldLeft + 400);
        const int bottom = std::min(height, kFieldTop + kLineHeight + 8);
        for (int y = kFieldTop; y < bottom && !shot.marked; ++y) {
          const auto* row = reinterpret_cast<const uint32_t*>(pixels + y * stride);
          for (int x = kFieldLeft; x < right; ++x) {
            const uint32_t pixel = row[x];
            const int red = (pixel >> 16) & 0xff;
            const int green = (pixel >> 8) & 0xff;
            const int blue = pixel & 0xff;
            if (red > 150 && green < 110 && blue < 110) {
              shot.marked = true;
              break;
            }
          }
        }
      },
      &snapshot);
  return runMainLoopUntil([&] { return snapshot.answered; }) && snapshot.marked;
}

class SpellingContextMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = std::make_unique<World>();
    made->home = makeTempDir("brevalo-spelling-XXXXXX");
    setUpProblem = useThrowAwayHome(made->home);
    if (!setUpProblem.empty()) return;
    displayed = g_getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    if (!displayed) return;
    fs::create_directory(made->home / "pages");
    std::ofstream(made->home / "pages" / "form.html")
        << "<!doctype html><meta charset=utf-8>"
           "<style>html,body{margin:0;background:#fff;color:#000}"
           "textarea{position:absolute;left:"
        << kFieldLeft << "px;top:" << kFieldTop
        << "px;width:600px;height:120px;margin:0;padding:0;border:0;outline:0;resize:none;"
           "font:24px/"
        << kLineHeight
        << "px monospace;background:#fff;color:#000;caret-color:transparent}"
           "</style><textarea id=note>"
        << kMisspelled << " dünya</textarea>";
    // The languages the program's start picks: Turkish, then the
    // desktop's own, each with its installed dictionary.
    std::vector<std::string> desktop;
    for (const char* const* name = g_get_language_names(); *name; ++name)
      desktop.emplace_back(*name);
    made->languages =
        spellingLanguages(desktop, WebContext::installedDictionaries(kDictionaryDirectories));
    WebContextOptions options;
    options.readableDirectory = (made->home / "pages").string();
    options.spellingLanguages = made->languages;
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

// The word is marked once the caret has been in it and left it, and the
// right button on it offers the dictionary's corrections, the right word
// among them, with "ignore" beside them.
TEST_F(SpellingContextMenu, OffersTurkishCorrectionsForAMisspelledWord) {
  ASSERT_NE(std::find(world->languages.begin(), world->languages.end(), "tr_TR"),
            world->languages.end())
      << "no Turkish dictionary in the dictionary directories (hunspell-tr)";
  GtkWebView view(*world->context, WebViewModel{}, GTK_WINDOW(world->window), WebViewId::web,
                  world->events);
  OfferedMenu offered;
  g_signal_connect(view.view(), "context-menu", G_CALLBACK(onContextMenu), &offered);
  gtk_container_add(GTK_CONTAINER(world->window), view.widget());
  gtk_window_set_default_size(GTK_WINDOW(world->window), 800, 600);
  gtk_widget_show_all(world->window);
  view.loadFile((world->home / "pages" / "form.html").string(), "");
  ASSERT_TRUE(runMainLoopUntil([&] { return world->events.finished > 0; }));

  // The caret into the word, and out of it on the page's next turn: the
  // engine checks the word the caret has left, in a task it queued before
  // the page's own. It checks nothing when the caret moves twice before
  // that task runs, so this is repeated until the mark shows.
  gtk_widget_grab_focus(view.widget());
  bool marked = false;  // entering the word again may take the mark away
  auto enterAndLeave = [&] {
    if (!marked) {
      marked = runScript(view.view(),
                         "note.focus(); note.setSelectionRange(2, 2);"
                         "setTimeout(() => note.setSelectionRange(note.value.length, "
                         "note.value.length)); true") &&
               spellingMarkDrawn(view.view());
    }
    return marked;
  };
  EXPECT_TRUE(runMainLoopUntil(enterAndLeave))
      << "no spelling mark under \"" << kMisspelled << "\"";

  // The right button on the word's second letter.
  const double x = kFieldLeft + 20;
  const double y = kFieldTop + kLineHeight / 2.0;
  auto press = rightButton(view.widget(), GDK_BUTTON_PRESS, x, y);
  gtk_main_do_event(press.get());
  auto release = rightButton(view.widget(), GDK_BUTTON_RELEASE, x, y);
  gtk_main_do_event(release.get());
  ASSERT_TRUE(runMainLoopUntil([&] { return offered.shown > 0; })) << "no context menu";

  EXPECT_FALSE(offered.guesses.empty()) << "no spelling guesses in the context menu";
  EXPECT_NE(std::find(offered.guesses.begin(), offered.guesses.end(), kCorrection),
            offered.guesses.end())
      << "\"" << kCorrection
      << "\" not among the guesses: " << testing::PrintToString(offered.guesses);
  EXPECT_TRUE(offered.ignoreSpelling);
  g_signal_handlers_disconnect_by_data(view.view(), &offered);
  gtk_container_remove(GTK_CONTAINER(world->window), view.widget());
}

}  // namespace
}  // namespace brevalo::gtk
