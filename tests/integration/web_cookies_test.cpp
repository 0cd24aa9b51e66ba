// The cookie store of the app's website data on the real web engine: a
// cookie set through the backend is what WebKit's own cookie manager keeps,
// what the backend reads back, and what the engine sends when another site
// posts back to the service. A read through the backend never hides a cookie
// the engine got meanwhile.
//
// Everything runs in a throw-away home: the persistent cookie database of
// the app's web context is created under its XDG data directory.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "default_web_events.h"
#include "main_loop_wait.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/web_context.h"
#include "tls_test_server.h"
#include "web_test_home.h"

namespace brevalo::gtk {

template <>
struct GDeleter<SoupCookie> {
  void operator()(SoupCookie* p) const { soup_cookie_free(p); }
};

namespace {

namespace fs = std::filesystem;
using test::runMainLoopUntil;
using test::TestCertificates;
using test::TlsServer;

constexpr std::int64_t kLifetime = 34'560'000;  // the customer cookie's 400 days
// How far the stored expiry may drift from the one set: the engine keeps
// whole seconds and may cap a lifetime of 400 days at the moment it stores it.
constexpr std::int64_t kExpiryTolerance = 120;

struct DestroyWidget {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

// The app's web context in a private home, with a "service" on 127.0.0.1
// and a "gateway" on localhost (another site), both trusted.
struct World {
  fs::path home;
  TestCertificates certs;
  DefaultWebEvents events;
  std::unique_ptr<TlsServer> service, gateway;
  std::unique_ptr<WebContext> context;
  WebCookieStore* store = nullptr;  // the context's
  ~World() {
    context.reset();
    if (!home.empty()) fs::remove_all(home);
  }
};
std::unique_ptr<World> world;
bool displayed = false;
std::string setUpProblem;

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The customer cookie as the app builds it; the same-site policy is left at
// its default.
Cookie customerCookie(const std::string& name, const std::string& value) {
  Cookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.domain = "127.0.0.1";
  cookie.path = "/";
  cookie.secure = true;
  cookie.httpOnly = true;
  cookie.expires = unixNow() + kLifetime;
  return cookie;
}

void setThroughBackend(const Cookie& cookie) {
  bool done = false;
  world->store->set(cookie, [&] { done = true; });
  ASSERT_TRUE(runMainLoopUntil([&] { return done; })) << "the cookie was never stored";
}

struct EngineAnswer {
  bool done = false;
  GList* list = nullptr;
  std::string error;
};

template <GList* (*finish)(WebKitCookieManager*, GAsyncResult*, GError**)>
void takeEngineAnswer(GObject* source, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<EngineAnswer*>(data);
  GOut<GError> error;
  answer->list = finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
  if (error) answer->error = error->message;
  answer->done = true;
}

// WebKit's own answer: every cookie it keeps, or those it would send to `url`.
std::vector<GUnique<SoupCookie>> engineCookies(const std::optional<std::string>& url) {
  EngineAnswer answer;
  WebKitCookieManager* manager = world->context->cookieManager();
  if (url) {
    webkit_cookie_manager_get_cookies(manager, url->c_str(), nullptr,
                                      takeEngineAnswer<webkit_cookie_manager_get_cookies_finish>,
                                      &answer);
  } else {
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr, takeEngineAnswer<webkit_cookie_manager_get_all_cookies_finish>, &answer);
  }
  EXPECT_TRUE(runMainLoopUntil([&] { return answer.done; })) << "the engine never answered";
  EXPECT_EQ(answer.error, "");
  std::vector<GUnique<SoupCookie>> cookies;
  for (GList* item = answer.list; item; item = item->next) {
    cookies.emplace_back(static_cast<SoupCookie*>(item->data));
  }
  g_list_free(answer.list);
  return cookies;
}

SoupCookie* named(const std::vector<GUnique<SoupCookie>>& cookies, const std::string& name) {
  for (const auto& cookie : cookies) {
    if (name == soup_cookie_get_name(cookie.get())) return cookie.get();
  }
  return nullptr;
}

std::vector<Cookie> backendCookies() {
  std::optional<std::vector<Cookie>> got;
  world->store->getAll([&](std::vector<Cookie> cookies) { got = std::move(cookies); });
  EXPECT_TRUE(runMainLoopUntil([&] { return got.has_value(); })) << "getAll never answered";
  return got.value_or(std::vector<Cookie>{});
}

std::optional<Cookie> named(const std::vector<Cookie>& cookies, const std::string& name) {
  for (const auto& cookie : cookies) {
    if (cookie.name == name) return cookie;
  }
  return std::nullopt;
}

// A route answering with an HTML page.
TlsServer::Handler htmlPage(std::string html) {
  return [html = std::move(html)](SoupServerMessage* msg) {
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, html.data(), html.size());
  };
}

// A plain web view on the app's context, in a shown offscreen window.
WebKitWebView* offscreenView(GtkWidget* window) {
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", world->context->get(), nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return view;
}

// Asks the engine itself until it holds a cookie named `name`. A page's
// script hands its cookie to the engine's network process on its own, after
// the script has returned; this waits for that, not for the backend.
bool engineHoldsSoon(const std::string& name) {
  return runMainLoopUntil([&] { return named(engineCookies(std::nullopt), name) != nullptr; });
}

void addThroughEngine(const Cookie& cookie) {
  GUnique<SoupCookie> soup(soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                           cookie.domain.c_str(), cookie.path.c_str(), -1));
  soup_cookie_set_secure(soup.get(), TRUE);
  bool done = false;
  webkit_cookie_manager_add_cookie(
      world->context->cookieManager(), soup.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        EXPECT_TRUE(webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                            nullptr));
        *static_cast<bool*>(data) = true;
      },
      &done);
  ASSERT_TRUE(runMainLoopUntil([&] { return done; })) << "the engine never stored the cookie";
}

class WebCookies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = std::make_unique<World>();
    made->home = makeTempDir("brevalo-cookies-XXXXXX");
    setUpProblem = useThrowAwayHome(made->home);
    if (!setUpProblem.empty()) return;
    displayed = g_getenv("DISPLAY") && gtk_init_check(nullptr, nullptr);
    if (!displayed) return;
    if (!made->certs.make("server", "IP:127.0.0.1,DNS:localhost")) {
      return void(setUpProblem = "openssl made no certificate");
    }
    made->service = std::make_unique<TlsServer>(made->certs, "server");
    made->gateway = std::make_unique<TlsServer>(made->certs, "server");
    WebContextOptions options;
    options.extraCertificate = made->certs.cert("server");
    options.trustedHost = "127.0.0.1";
    made->context = std::make_unique<WebContext>(options, made->events);
    GOut<GError> error;
    auto certificate =
        adoptGRef(g_tls_certificate_new_from_file(made->certs.cert("server").c_str(), error.out()));
    if (!certificate) return void(setUpProblem = "the certificate cannot be read");
    webkit_web_context_allow_tls_certificate_for_host(made->context->get(), certificate.get(),
                                                      "localhost");
    made->store = &made->context->cookies();
    world = std::move(made);
  }
  static void TearDownTestSuite() { world.reset(); }

  void SetUp() override {
    ASSERT_EQ(setUpProblem, "");
    if (!displayed) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(world);
    ASSERT_GT(world->service->port(), 0);
    ASSERT_GT(world->gateway->port(), 0);
  }
};

TEST_F(WebCookies, CustomerCookieKeepsEveryAttributeInTheEngine) {
  const Cookie sent = customerCookie("kestrin_customer", "token-4f2a");
  setThroughBackend(sent);

  const std::string page = world->service->url("/musteri-hesabim?service=esya");
  for (const auto& url : {std::optional<std::string>(), std::optional<std::string>(page)}) {
    SCOPED_TRACE(url ? "cookies for " + *url : std::string("all cookies"));
    auto cookies = engineCookies(url);
    SoupCookie* kept = named(cookies, "kestrin_customer");
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(soup_cookie_get_value(kept), "token-4f2a");
    EXPECT_STREQ(soup_cookie_get_domain(kept), "127.0.0.1");
    EXPECT_STREQ(soup_cookie_get_path(kept), "/");
    EXPECT_TRUE(soup_cookie_get_secure(kept));
    EXPECT_TRUE(soup_cookie_get_http_only(kept));
    EXPECT_EQ(soup_cookie_get_same_site_policy(kept), SOUP_SAME_SITE_POLICY_NONE);
    GDateTime* expires = soup_cookie_get_expires(kept);
    ASSERT_NE(expires, nullptr) << "kept as a session cookie";
    EXPECT_NEAR(static_cast<double>(g_date_time_to_unix(expires)),
                static_cast<double>(*sent.expires), kExpiryTolerance);
  }

  auto read = named(backendCookies(), "kestrin_customer");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value, "token-4f2a");
  EXPECT_EQ(read->domain, "127.0.0.1");
  EXPECT_EQ(read->path, "/");
  EXPECT_TRUE(read->secure);
  EXPECT_TRUE(read->httpOnly);
  EXPECT_EQ(read->sameSite, CookieSameSite::none);
  ASSERT_TRUE(read->expires);
  EXPECT_NEAR(static_cast<double>(*read->expires), static_cast<double>(*sent.expires),
              kExpiryTolerance);
}

// A page on another site posts a form back to the service, as a payment
// gateway does when the payment is done: the unrestricted cookie comes
// along, a Lax one set the same way does not.
TEST_F(WebCookies, CrossSitePostBackCarriesTheUnrestrictedCookie) {
  setThroughBackend(customerCookie("kestrin_customer", "token-9c1d"));
  Cookie lax = customerCookie("lax_probe", "kept-home");
  lax.sameSite = CookieSameSite::lax;
  setThroughBackend(lax);

  const std::string back = world->service->url("/odeme-donus");
  world->service->route("/odeme-donus",
                        [](SoupServerMessage* msg) { test::reply(msg, 200, "ok"); });
  const std::string form = "<!doctype html><form method=post action=\"" + back +
                           "\"><input name=durum value=tamam></form>"
                           "<script>document.forms[0].submit()</script>";
  world->gateway->route("/odeme", htmlPage(form));

  std::unique_ptr<GtkWidget, DestroyWidget> window(gtk_offscreen_window_new());
  WebKitWebView* view = offscreenView(window.get());
  webkit_web_view_load_uri(view, world->gateway->url("/odeme", "localhost").c_str());

  auto postedBack = [] {
    for (const auto& seen : world->service->seen()) {
      if (seen.method == "POST" && seen.target == "/odeme-donus") return &seen;
    }
    return static_cast<const test::Seen*>(nullptr);
  };
  ASSERT_TRUE(runMainLoopUntil([&] { return postedBack() != nullptr; }))
      << "the gateway page never posted back";
  const auto& seen = *postedBack();
  EXPECT_EQ(seen.body, "durum=tamam");
  auto cookies = test::valuesOf(seen.headers, "Cookie");
  ASSERT_EQ(cookies.size(), 1u) << "the post-back came without cookies";
  EXPECT_NE(cookies[0].find("kestrin_customer=token-9c1d"), std::string::npos) << cookies[0];
  EXPECT_EQ(cookies[0].find("lax_probe"), std::string::npos)
      << "the engine sent a Lax cookie on a cross-site POST, so this page proves nothing: "
      << cookies[0];
}

// Each policy the backend is given is the one the engine keeps and the one
// the backend reads back.
TEST_F(WebCookies, SameSitePolicyRoundTripsThroughTheEngine) {
  struct Case {
    const char* title;
    CookieSameSite policy;
    SoupSameSitePolicy engine;
  };
  const Case cases[] = {
      {"none", CookieSameSite::none, SOUP_SAME_SITE_POLICY_NONE},
      {"lax", CookieSameSite::lax, SOUP_SAME_SITE_POLICY_LAX},
      {"strict", CookieSameSite::strict, SOUP_SAME_SITE_POLICY_STRICT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = std::string("policy_") + c.title;
    Cookie cookie = customerCookie(name, c.title);
    cookie.sameSite = c.policy;
    setThroughBackend(cookie);
  }
  auto kept = engineCookies(std::nullopt);
  auto read = backendCookies();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string name = std::string("policy_") + c.title;
    SoupCookie* engine = named(kept, name);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(soup_cookie_get_same_site_policy(engine), c.engine);
    auto back = named(read, name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sameSite, c.policy);
  }
}

// Between two reads the engine may get cookies the backend did not set: from
// its own cookie manager, from a page's script. Once the engine holds one,
// the very next read through the backend has it, whatever the engine has
// signalled by then.
TEST_F(WebCookies, ACookieTheEngineGotElsewhereIsInTheNextRead) {
  ASSERT_FALSE(named(backendCookies(), "engine_added")) << "left over from another test";
  addThroughEngine(customerCookie("engine_added", "1"));
  EXPECT_TRUE(named(backendCookies(), "engine_added"));

  world->service->route("/sayfa", htmlPage("<!doctype html><title>sayfa</title>"));
  std::unique_ptr<GtkWidget, DestroyWidget> window(gtk_offscreen_window_new());
  WebKitWebView* view = offscreenView(window.get());
  bool loaded = false;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(view, world->service->url("/sayfa").c_str());
  ASSERT_TRUE(runMainLoopUntil([&] { return loaded; })) << "the page never loaded";
  g_signal_handlers_disconnect_by_data(view, &loaded);

  ASSERT_FALSE(named(backendCookies(), "script_set"));
  const std::string script = "document.cookie = 'script_set=1; path=/; Secure'; 'ok'";
  bool ran = false;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GRef<JSCValue> value = adoptGRef(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        EXPECT_TRUE(value) << "the script failed";
        *static_cast<bool*>(data) = true;
      },
      &ran);
  ASSERT_TRUE(runMainLoopUntil([&] { return ran; }));
  ASSERT_TRUE(engineHoldsSoon("script_set")) << "the engine never got the page's cookie";
  EXPECT_TRUE(named(backendCookies(), "script_set"));
}

// A sign-in answers with its session cookie and a redirect. Whoever hears
// that the page finished reads the cookies then, as the controller does to
// exchange the web sign-in, and must get the new one, though a list read
// before the sign-in is kept.
TEST_F(WebCookies, ASignInsCookieIsReadWhenItsPageFinishes) {
  world->service->route("/giris", [](SoupServerMessage* msg) {
    test::reply(
        msg, 302, "",
        {{"Set-Cookie", "signin_session=s-77; Path=/; Secure; HttpOnly"}, {"Location", "/hesap"}});
  });
  world->service->route("/hesap", htmlPage("<!doctype html><title>hesap</title>"));

  struct ReadOnFinish : DefaultWebEvents {
    std::optional<bool> hadSession;
    void pageFinished(WebViewId, const std::optional<std::string>&) override {
      world->store->getAll([this](std::vector<Cookie> cookies) {
        hadSession = named(cookies, "signin_session").has_value();
      });
    }
  } events;
  std::unique_ptr<GtkWidget, DestroyWidget> window(gtk_offscreen_window_new());
  GtkWebView view(*world->context, WebViewModel{}, GTK_WINDOW(window.get()), WebViewId::web,
                  events);
  gtk_container_add(GTK_CONTAINER(window.get()), view.widget());
  gtk_widget_show_all(window.get());

  ASSERT_FALSE(named(backendCookies(), "signin_session"));
  view.loadUrl(world->service->url("/giris"));
  ASSERT_TRUE(runMainLoopUntil([&] { return events.hadSession.has_value(); }))
      << "the page never finished";
  EXPECT_TRUE(*events.hadSession) << "the read at the page's end missed the sign-in's cookie";
}

}  // namespace
}  // namespace brevalo::gtk
