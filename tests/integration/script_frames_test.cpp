// Script messages carry the frame that posted them: pages served over HTTPS
// on loopback and from file: URLs, with and without embedded frames, in real
// web views with the program's web-process extension loaded.
//
// Each page ends by posting "done" from its main frame once everything else
// on it has run; messages travel in order, so whatever has not arrived by
// then was never sent.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "main_loop_wait.h"
#include "platform/gtk/script_messages.h"
#include "tls_test_server.h"
#include "webbridge/injected_scripts.h"

namespace brevalo::gtk {

template <>
struct GDeleter<WebKitUserScript> {
  void operator()(WebKitUserScript* p) const { webkit_user_script_unref(p); }
};

namespace {

namespace fs = std::filesystem;
using test::runMainLoopUntil;
using test::TestCertificates;
using test::TlsServer;

const std::vector<std::string> kHandlers = {"printPage", "choose", "auth", "done"};

struct DestroyWidget {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

// Where a page comes from: the HTTPS server, a second one on another port
// (another origin), or a file in a temporary directory.
enum class Site { https, otherHttps, file };

// Which document a message should name.
enum class Doc { main, frame };

struct Expected {
  std::string name;
  Json body;
  bool isMainFrame;
  Doc doc;
  bool opaqueOrigin = false;  // besides file: documents, which always are
};

struct Case {
  std::string title;
  Site site = Site::https;
  std::string mainScript = {};  // runs once the page and its frame have loaded
  std::optional<Site> frameSite = {};
  std::string frameScript = {};  // runs while the frame loads
  std::vector<Expected> expected = {};
  bool printOverride = false;
  std::vector<std::string> accepted = kHandlers;
  bool sandboxed = false;  // the main page comes with a sandbox policy
  bool mayVanish = false;  // nothing arriving at all is right too
  // A page published on this site as well, whose URL replaces NEXT_URL in
  // the main script.
  std::optional<Site> nextSite = {};
  bool postsDone = false;  // the main script posts "done" itself
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.title; }

struct Received {
  std::string name;
  Json body;
  ScriptFrame frame;
};

// One web context with the extension, two servers and a file directory,
// shared by every case; made only when there is a display.
struct World {
  TestCertificates certs;
  std::unique_ptr<TlsServer> server, other;
  fs::path files, runtime;
  GRef<WebKitWebContext> context;
  ~World() {
    if (!files.empty()) fs::remove_all(files);
    if (!runtime.empty()) fs::remove_all(runtime);
  }
};
std::unique_ptr<World> world;
bool displayed = false;

fs::path makeTempDir(const char* pattern) {
  GUnique<char> dir(g_dir_make_tmp(pattern, nullptr));
  return dir ? fs::path(dir.get()) : fs::path();
}

class ScriptFrames : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    displayed = g_getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    if (!displayed) return;
    auto made = std::make_unique<World>();
    // The sandboxed web process needs a runtime directory.
    if (!g_getenv("XDG_RUNTIME_DIR")) {
      made->runtime = makeTempDir("brevalo-runtime-XXXXXX");
      g_setenv("XDG_RUNTIME_DIR", made->runtime.c_str(), TRUE);
    }
    ASSERT_TRUE(made->certs.make("server", "IP:127.0.0.1"));
    made->server = std::make_unique<TlsServer>(made->certs, "server");
    made->other = std::make_unique<TlsServer>(made->certs, "server");
    made->files = makeTempDir("brevalo-pages-XXXXXX");
    GOut<GError> error;
    auto certificate =
        adoptGRef(g_tls_certificate_new_from_file(made->certs.cert("server").c_str(), error.out()));
    ASSERT_TRUE(certificate);
    made->context = adoptGRef(webkit_web_context_new_ephemeral());
    webkit_web_context_set_sandbox_enabled(made->context.get(), TRUE);
    webkit_web_context_add_path_to_sandbox(made->context.get(), made->files.c_str(), TRUE);
    webkit_web_context_allow_tls_certificate_for_host(made->context.get(), certificate.get(),
                                                      "127.0.0.1");
    useWebExtensions(made->context.get(), kHandlers);
    world = std::move(made);
  }
  static void TearDownTestSuite() { world.reset(); }

  void SetUp() override {
    if (!displayed) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(world) << "the pages could not be set up";
    ASSERT_GT(world->server->port(), 0);
    ASSERT_GT(world->other->port(), 0);
  }

  // Serves `html` as `name` from `site` and returns its URL.
  static std::string publish(Site site, const std::string& name, const std::string& html,
                             bool sandboxed = false) {
    if (site == Site::file) {
      fs::path path = world->files / name;
      std::ofstream(path) << html;
      GUnique<char> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
      return uri.get();
    }
    TlsServer& server = site == Site::https ? *world->server : *world->other;
    server.route("/" + name, [html, sandboxed](SoupServerMessage* msg) {
      soup_server_message_set_status(msg, 200, nullptr);
      if (sandboxed) {
        soup_message_headers_append(soup_server_message_get_response_headers(msg),
                                    "Content-Security-Policy", "sandbox allow-scripts");
      }
      soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, html.data(),
                                       html.size());
    });
    return server.url("/" + name);
  }

  // Loads the case's page in a new view and returns what arrived before "done".
  static std::vector<Received> run(const Case& c, const std::string& prefix, std::string& mainUrl,
                                   std::string& frameUrl) {
    std::string frame;
    if (c.frameSite) {
      frameUrl = publish(*c.frameSite, prefix + "-frame.html",
                         "<!doctype html><script>" + c.frameScript + "</script>");
      frame = "<iframe src=\"" + frameUrl + "\"></iframe>";
    }
    std::string mainScript = c.mainScript;
    if (c.nextSite) {
      const std::string next = publish(*c.nextSite, prefix + "-next.html", "<!doctype html>");
      mainScript.replace(mainScript.find("NEXT_URL"), 8, next);
    }
    if (!c.postsDone) mainScript += ";webkit.messageHandlers.done.postMessage(0)";
    mainUrl = publish(c.site, prefix + "-main.html",
                      "<!doctype html><body onload=\"" + mainScript + "\">" + frame + "</body>",
                      c.sandboxed);

    auto content = adoptGRef(webkit_user_content_manager_new());
    if (c.printOverride) {
      GUnique<WebKitUserScript> script(
          webkit_user_script_new(kPrintOverrideScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), script.get());
    }
    std::unique_ptr<GtkWidget, DestroyWidget> window(gtk_offscreen_window_new());
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", world->context.get(),
                                     "user-content-manager", content.get(), nullptr));
    gtk_container_add(GTK_CONTAINER(window.get()), GTK_WIDGET(view));
    gtk_widget_show_all(window.get());

    std::vector<Received> received;
    bool done = false;
    auto connection = connectScriptMessages(
        view, c.accepted,
        [&](const std::string& name, const ScriptBody& body, const ScriptFrame& from) {
          if (name == "done" && from.isMainFrame) {
            done = true;
          } else if (!done) {
            received.push_back({name, body.read(), from});
          }
        });
    webkit_web_view_load_uri(view, mainUrl.c_str());
    EXPECT_TRUE(runMainLoopUntil([&] { return done; })) << "the page never finished";
    return received;
  }
};

TEST_P(ScriptFrames, ReportTheSendingFrame) {
  const Case& c = GetParam();
  std::string mainUrl, frameUrl;
  auto received = run(c, c.title, mainUrl, frameUrl);

  if (c.mayVanish && received.empty()) return;
  ASSERT_EQ(received.size(), c.expected.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    const Expected& want = c.expected[i];
    const Received& got = received[i];
    SCOPED_TRACE("message " + std::to_string(i) + ": " + got.name);
    Site site = want.doc == Doc::main ? c.site : *c.frameSite;
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.body, want.body);
    EXPECT_EQ(got.frame.isMainFrame, want.isMainFrame);
    EXPECT_EQ(got.frame.url, want.doc == Doc::main ? mainUrl : frameUrl);
    // This engine gives file: documents an opaque origin.
    bool opaque = want.opaqueOrigin || site == Site::file;
    EXPECT_EQ(got.frame.originProtocol, opaque ? "" : "https");
    EXPECT_EQ(got.frame.originHost, opaque ? "" : "127.0.0.1");
  }
}

const char* kTamper =
    "try{window.webkit={messageHandlers:{choose:{postMessage(){}}}}}catch(e){}"
    "try{Object.defineProperty(window,'webkit',{value:{}})}catch(e){}"
    "try{delete window.webkit}catch(e){}"
    "try{webkit.messageHandlers.choose={postMessage(){}}}catch(e){}"
    "try{webkit.messageHandlers.choose.postMessage=function(){}}catch(e){}"
    "try{Object.defineProperty(webkit.messageHandlers.choose,'postMessage',{value(){}})}"
    "catch(e){};";

INSTANTIATE_TEST_SUITE_P(
    Pages, ScriptFrames,
    ::testing::Values(
        Case{.title = "https_main",
             .site = Site::https,
             .mainScript = "webkit.messageHandlers.printPage.postMessage('print')",
             .expected = {{"printPage", "print", true, Doc::main}}},
        Case{.title = "print_override",
             .site = Site::https,
             .mainScript = "window.print()",
             .expected = {{"printPage", "print", true, Doc::main}},
             .printOverride = true},
        // The document's origin is opaque although its URL is https.
        Case{.title = "sandboxed_main",
             .site = Site::https,
             .mainScript = "webkit.messageHandlers.printPage.postMessage('print')",
             .expected = {{"printPage", "print", true, Doc::main, true}},
             .sandboxed = true},
        Case{.title = "same_origin_frame",
             .site = Site::https,
             .frameSite = Site::https,
             .frameScript = "webkit.messageHandlers.printPage.postMessage('print')",
             .expected = {{"printPage", "print", false, Doc::frame}}},
        // A cross-origin frame cannot reach its parent's handlers.
        Case{.title = "cross_origin_frame",
             .site = Site::https,
             .frameSite = Site::otherHttps,
             .frameScript =
                 "try{parent.webkit.messageHandlers.printPage.postMessage('parent')}catch(e){}"
                 "webkit.messageHandlers.printPage.postMessage('print')",
             .expected = {{"printPage", "print", false, Doc::frame}}},
        // The frame's own function, called by its parent after the frame was
        // removed: it still names the frame, or sends nothing once the frame
        // has been destroyed.
        Case{
            .title = "detached_frame",
            .site = Site::https,
            .mainScript = "const f=document.querySelector('iframe');"
                          "const post=f.contentWindow.webkit.messageHandlers.printPage.postMessage;"
                          "f.remove();post('detached')",
            .frameSite = Site::https,
            .expected = {{"printPage", "detached", false, Doc::frame}},
            .mayVanish = true},
        // A function kept from a frame's document speaks for that document
        // only: once the frame shows another document (here a page of
        // another origin), a call sends nothing under its URL and origin.
        Case{
            .title = "navigated_frame",
            .site = Site::https,
            .mainScript = "const f=document.querySelector('iframe');"
                          "const post=f.contentWindow.webkit.messageHandlers.printPage.postMessage;"
                          "post('before');"
                          "f.onload=()=>{try{post('after')}catch(e){}"
                          "webkit.messageHandlers.done.postMessage(0)};"
                          "f.src='NEXT_URL'",
            .frameSite = Site::https,
            .expected = {{"printPage", "before", false, Doc::frame}},
            .nextSite = Site::otherHttps,
            .postsDone = true},
        Case{.title = "file_main",
             .site = Site::file,
             .mainScript =
                 "webkit.messageHandlers.choose.postMessage('esya');"
                 "webkit.messageHandlers.auth.postMessage({customer_id:'42',password:'x'});"
                 "webkit.messageHandlers.choose.postMessage()",
             .expected = {{"choose", "esya", true, Doc::main},
                          {"auth", Json{{"customer_id", "42"}, {"password", "x"}}, true, Doc::main},
                          {"choose", nullptr, true, Doc::main}}},
        // A body over 64 KiB never leaves the web process; the next one does.
        Case{.title = "oversized_body",
             .site = Site::https,
             .mainScript = "webkit.messageHandlers.printPage.postMessage('x'.repeat(70000));"
                           "webkit.messageHandlers.printPage.postMessage('print')",
             .expected = {{"printPage", "print", true, Doc::main}}},
        Case{.title = "file_frame",
             .site = Site::file,
             .frameSite = Site::file,
             .frameScript = "webkit.messageHandlers.choose.postMessage('esya')",
             .expected = {{"choose", "esya", false, Doc::frame}}},
        Case{.title = "tampered_frame",
             .site = Site::file,
             .frameSite = Site::file,
             .frameScript = std::string(kTamper) +
                            "webkit.messageHandlers.choose.postMessage('esya')",
             .expected = {{"choose", "esya", false, Doc::frame}}},
        Case{.title = "tampered_main",
             .site = Site::file,
             .mainScript = std::string(kTamper) +
                           "webkit.messageHandlers.choose.postMessage('esya')",
             .expected = {{"choose", "esya", true, Doc::main}}},
        // A body that is not JSON makes postMessage() throw and sends nothing.
        Case{.title = "cyclic_body",
             .site = Site::file,
             .mainScript = "const o={};o.o=o;try{webkit.messageHandlers.choose.postMessage(o)}"
                           "catch(e){webkit.messageHandlers.choose.postMessage('threw')}",
             .expected = {{"choose", "threw", true, Doc::main}}},
        Case{.title = "not_accepted",
             .site = Site::file,
             .mainScript = "webkit.messageHandlers.choose.postMessage('esya')",
             .accepted = {"printPage", "done"}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.title; });

}  // namespace
}  // namespace brevalo::gtk
