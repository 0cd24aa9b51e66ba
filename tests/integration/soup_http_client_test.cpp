// The libsoup client against an HTTPS server on loopback, started in the test
// with certificates made for it at start-up.

#include "platform/gtk/soup_http_client.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"

namespace brevalo::gtk {
namespace {

using test::drainMainLoop;
using test::runMainLoopUntil;

// Self-signed certificates: "server" names 127.0.0.1, "other" names the same
// address with another key, "named" names localhost.
struct Certificates {
  std::filesystem::path dir;
  std::string path(const std::string& name, const char* ext) const {
    return (dir / (name + ext)).string();
  }
  std::string cert(const std::string& name) const { return path(name, ".crt"); }
  std::string key(const std::string& name) const { return path(name, ".key"); }
};
Certificates certs;

bool makeCertificate(const std::string& name, const std::string& altName) {
  std::string keyOut = certs.key(name), certOut = certs.cert(name);
  std::string ext = "subjectAltName=" + altName;
  const char* argv[] = {"openssl",  "req",          "-x509", "-newkey",
                        "rsa:2048", "-nodes",       "-subj", "/CN=brevalo-test",
                        "-addext",  ext.c_str(),    "-days", "2",
                        "-keyout",  keyOut.c_str(), "-out",  certOut.c_str(),
                        nullptr};
  int status = 0;
  GOut<GError> error;
  return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, error.out()) &&
         g_spawn_check_wait_status(status, nullptr);
}

struct Seen {
  std::string method;
  std::string target;  // path and query
  Headers headers;
  std::string body;
};

std::vector<std::string> valuesOf(const Headers& headers, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
  }
  return values;
}

void reply(SoupServerMessage* msg, int status, const std::string& body, const Headers& extra = {}) {
  soup_server_message_set_status(msg, status, nullptr);
  for (const auto& [name, value] : extra) {
    soup_message_headers_append(soup_server_message_get_response_headers(msg), name.c_str(),
                                value.c_str());
  }
  if (!body.empty()) {
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
  }
}

void replyChunked(SoupServerMessage* msg, std::size_t size) {
  soup_server_message_set_status(msg, 200, nullptr);
  soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg),
                                    SOUP_ENCODING_CHUNKED);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  const std::string chunk(256 * 1024, 'c');
  for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
    soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(),
                             std::min(chunk.size(), size - sent));
  }
  soup_message_body_complete(body);
}

// Records every request and answers it by path; unknown paths get 404.
class TlsServer {
 public:
  using Handler = std::function<void(SoupServerMessage*)>;

  explicit TlsServer(const std::string& certName) {
    GOut<GError> error;
    auto tls = adoptGRef(g_tls_certificate_new_from_files(
        certs.cert(certName).c_str(), certs.key(certName).c_str(), error.out()));
    if (!tls) return;
    server_ = adoptGRef(soup_server_new("tls-certificate", tls.get(), nullptr));
    soup_server_add_handler(server_.get(), nullptr, onRequest, this, nullptr);
    auto address = adoptGRef(g_inet_socket_address_new_from_string("127.0.0.1", 0));
    if (!soup_server_listen(server_.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, error.out())) {
      return;
    }
    GSList* uris = soup_server_get_uris(server_.get());
    if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  int port() const { return port_; }
  std::string url(const std::string& target, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + target;
  }
  void route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }
  const std::vector<Seen>& seen() const { return seen_; }
  bool sawPath(const std::string& path) const {
    for (const auto& request : seen_) {
      if (request.target.rfind(path, 0) == 0) return true;
    }
    return false;
  }

 private:
  static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer data) {
    auto* self = static_cast<TlsServer*>(data);
    Seen request;
    request.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    request.target = path;
    if (const char* query = g_uri_get_query(uri)) request.target += std::string("?") + query;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      request.headers.emplace_back(name, value);
    }
    GUnique<GBytes> body(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    if (size > 0) request.body.assign(bytes, size);
    self->seen_.push_back(std::move(request));

    auto route = self->routes_.find(path);
    if (route == self->routes_.end()) return reply(msg, 404, "not found");
    route->second(msg);
  }

  GRef<SoupServer> server_;
  int port_ = 0;
  std::map<std::string, Handler> routes_;
  std::vector<Seen> seen_;
};

class SoupHttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GUnique<char> dir(g_dir_make_tmp("brevalo-soup-XXXXXX", nullptr));
    ASSERT_TRUE(dir);
    certs.dir = dir.get();
    ASSERT_TRUE(makeCertificate("server", "IP:127.0.0.1"));
    ASSERT_TRUE(makeCertificate("other", "IP:127.0.0.1"));
    ASSERT_TRUE(makeCertificate("named", "DNS:localhost"));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(certs.dir); }

  void SetUp() override { ASSERT_GT(server_.port(), 0); }
  void TearDown() override { drainMainLoop(); }

  // Sends and runs the main loop until the answer arrives. The answer never
  // comes from inside send().
  static std::optional<HttpResponse> fetch(HttpClient& client, HttpRequest request) {
    auto answer = std::make_shared<std::optional<std::optional<HttpResponse>>>();
    client.send(std::move(request),
                [answer](std::optional<HttpResponse> response) { *answer = std::move(response); });
    EXPECT_FALSE(answer->has_value()) << "completed inside send()";
    EXPECT_TRUE(runMainLoopUntil([&] { return answer->has_value(); }));
    return answer->value_or(std::nullopt);
  }

  HttpRequest get(const std::string& target) {
    HttpRequest request;
    request.url = server_.url(target);
    return request;
  }

  TlsServer server_{"server"};
  SoupHttpClient client_{certs.cert("server")};
};

TEST_F(SoupHttpClientTest, DeliversStatusHeadersAndBodyOfEveryAnswer) {
  const Headers extra = {{"X-First", "one"}, {"X-Second", "two"}, {"X-First", "again"}};
  for (int status : {200, 201, 401, 404, 500}) {
    SCOPED_TRACE(status);
    std::string body = "{\"answer\":" + std::to_string(status) + "}";
    server_.route("/answer", [&](SoupServerMessage* msg) { reply(msg, status, body, extra); });

    auto response = fetch(client_, get("/answer"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, body);
    Headers custom;
    for (const auto& header : response->headers) {
      if (header.first.rfind("X-", 0) == 0) custom.push_back(header);
    }
    EXPECT_EQ(custom, extra);
    EXPECT_EQ(valuesOf(response->headers, "Content-Type"), std::vector<std::string>{"text/plain"});
  }
}

TEST_F(SoupHttpClientTest, AnEmptyAnswerHasNoBody) {
  server_.route("/empty", [](SoupServerMessage* msg) { reply(msg, 200, ""); });
  auto response = fetch(client_, get("/empty"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_FALSE(response->body);
}

TEST_F(SoupHttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    const char* name;
    HttpRequest request;
    std::optional<std::string> contentType;
  };
  const std::string target = "/api/ios/session/resume?service=esya&x=%26";
  const Case cases[] = {
      {"bearer POST",
       {"POST",
        server_.url(target),
        {{"Origin", "https://app.example"},
         {"Content-Type", "application/json"},
         {"Authorization", "Bearer t0k3n"}},
        std::string(R"({"service":"esya"})"),
        60},
       "application/json"},
      {"GET keeps its Content-Type without a body",
       {"GET",
        server_.url(target),
        {{"Origin", "https://app.example"}, {"Content-Type", "application/json"}},
        std::nullopt,
        60},
       "application/json"},
      {"body without Content-Type gets none",
       {"POST", server_.url(target), {}, std::string("raw"), 60},
       std::nullopt},
      {"other method", {"DELETE", server_.url(target), {}, std::nullopt, 60}, std::nullopt},
  };
  server_.route("/api/ios/session/resume", [](SoupServerMessage* msg) { reply(msg, 200, "ok"); });

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server_.seen().size();
    ASSERT_TRUE(fetch(client_, c.request));
    ASSERT_EQ(server_.seen().size(), before + 1);
    const Seen& seen = server_.seen().back();
    EXPECT_EQ(seen.method, c.request.method);
    EXPECT_EQ(seen.target, target);
    EXPECT_EQ(seen.body, c.request.body.value_or(""));
    for (const auto& [name, value] : c.request.headers) {
      EXPECT_EQ(valuesOf(seen.headers, name), std::vector<std::string>{value}) << name;
    }
    std::vector<std::string> expectedType;
    if (c.contentType) expectedType.push_back(*c.contentType);
    EXPECT_EQ(valuesOf(seen.headers, "Content-Type"), expectedType);
    EXPECT_TRUE(valuesOf(seen.headers, "Cookie").empty());
  }
}

TEST_F(SoupHttpClientTest, KeepsNoCookiesFromAnswers) {
  server_.route("/login", [](SoupServerMessage* msg) {
    reply(msg, 200, "in", {{"Set-Cookie", "sid=secret; Path=/; Secure"}});
  });
  server_.route("/next", [](SoupServerMessage* msg) { reply(msg, 200, "next"); });
  ASSERT_TRUE(fetch(client_, get("/login")));
  ASSERT_TRUE(fetch(client_, get("/next")));
  EXPECT_TRUE(valuesOf(server_.seen().back().headers, "Cookie").empty());
}

TEST_F(SoupHttpClientTest, ARedirectReachesTheCallerAsIs) {
  server_.route("/old", [](SoupServerMessage* msg) {
    reply(msg, 302, "moved", {{"Location", "/target"}});
  });
  server_.route("/target", [](SoupServerMessage* msg) { reply(msg, 200, "target"); });
  auto response = fetch(client_, get("/old"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->body, "moved");
  EXPECT_EQ(valuesOf(response->headers, "Location"), std::vector<std::string>{"/target"});
  EXPECT_FALSE(server_.sawPath("/target"));
}

TEST_F(SoupHttpClientTest, AnAnswerSlowerThanTheTimeOutIsNoResponse) {
  // The server holds the request unanswered until the test ends.
  server_.route("/stall", [](SoupServerMessage* msg) { soup_server_message_pause(msg); });
  HttpRequest request = get("/stall");
  request.timeoutSeconds = 1;
  EXPECT_FALSE(fetch(client_, request));
  EXPECT_TRUE(server_.sawPath("/stall"));
}

TEST_F(SoupHttpClientTest, TrustsTheSystemStoreAndOnlyThePinnedCertificateBesides) {
  struct Case {
    const char* name;
    const char* serverCert;
    std::string pinned;
    const char* host;
    bool answered;
  };
  const Case cases[] = {
      {"self-signed, nothing pinned", "server", "", "127.0.0.1", false},
      {"self-signed and pinned", "server", certs.cert("server"), "127.0.0.1", true},
      {"another certificate pinned", "server", certs.cert("other"), "127.0.0.1", false},
      {"pinned but names another host", "server", certs.cert("server"), "localhost", false},
      {"pinned and names the host", "named", certs.cert("named"), "localhost", true},
      {"pinned file missing", "server", (certs.dir / "missing.crt").string(), "127.0.0.1", false},
      {"pinned file is not a certificate", "server", certs.key("server"), "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsServer server(c.serverCert);
    ASSERT_GT(server.port(), 0);
    server.route("/", [](SoupServerMessage* msg) { reply(msg, 200, "hello"); });
    SoupHttpClient client(c.pinned);
    HttpRequest request;
    request.url = server.url("/", c.host);
    auto response = fetch(client, request);
    EXPECT_EQ(response.has_value(), c.answered);
    EXPECT_EQ(server.sawPath("/"), c.answered);
    if (response) {
      EXPECT_EQ(response->body, "hello");
    }
  }
}

TEST_F(SoupHttpClientTest, ARefusedConnectionIsNoResponse) {
  // A socket bound but not listening holds the port and refuses connections.
  auto socket = adoptGRef(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
  ASSERT_TRUE(socket);
  auto any = adoptGRef(g_inet_socket_address_new_from_string("127.0.0.1", 0));
  ASSERT_TRUE(g_socket_bind(socket.get(), any.get(), FALSE, nullptr));
  auto bound = adoptGRef(g_socket_get_local_address(socket.get(), nullptr));
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));

  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_FALSE(fetch(client_, request));
}

TEST_F(SoupHttpClientTest, AnAnswerLargerThanTheLimitIsNoResponse) {
  constexpr std::size_t kLimit = SoupHttpClient::kMaxBodyBytes;
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    bool answered;
  };
  const Case cases[] = {
      {"at the limit, with a length", kLimit, false, true},
      {"at the limit, chunked", kLimit, true, true},
      {"over the limit, with a length", kLimit + 1, false, false},
      {"over the limit, chunked", kLimit + 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/big", [&](SoupServerMessage* msg) {
      if (c.chunked) return replyChunked(msg, c.size);
      reply(msg, 200, std::string(c.size, 'b'));
    });
    auto response = fetch(client_, get("/big"));
    ASSERT_EQ(response.has_value(), c.answered);
    if (response) {
      EXPECT_EQ(response->body->size(), c.size);
    }
  }
  // The client is still usable afterwards.
  server_.route("/small", [](SoupServerMessage* msg) { reply(msg, 200, "small"); });
  auto response = fetch(client_, get("/small"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "small");
}

TEST_F(SoupHttpClientTest, AMalformedRequestEndsLaterWithNoResponse) {
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    Headers headers;
  };
  const Case cases[] = {
      {"not a URL", "GET", "not a url", {}},
      {"not HTTP", "GET", "ftp://127.0.0.1/file", {}},
      {"no host", "GET", "https:///path", {}},
      {"header value splits the header block",
       "GET",
       server_.url("/"),
       {{"Authorization", "Bearer a\r\nX-Injected: 1"}}},
      {"header name is not a token", "GET", server_.url("/"), {{"Bad Name", "v"}}},
      {"method is not a token", "GE T", server_.url("/"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.url = c.url;
    request.headers = c.headers;
    EXPECT_FALSE(fetch(client_, request));
  }
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(SoupHttpClientTest, AFireAndForgetRequestIsStillSent) {
  server_.route("/logout", [](SoupServerMessage* msg) { reply(msg, 200, "bye"); });
  HttpRequest request = get("/logout");
  request.method = "POST";
  request.body = R"({"token":"t"})";
  client_.send(request, {});
  ASSERT_TRUE(runMainLoopUntil([&] { return !server_.seen().empty(); }));
  EXPECT_EQ(server_.seen().back().body, *request.body);
}

}  // namespace
}  // namespace brevalo::gtk
