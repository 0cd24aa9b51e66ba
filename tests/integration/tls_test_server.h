/*
 * Makes throw-away certificates, serves HTTPS with them and records what clients sent. A test
 * calls make() first, then hands the TestCertificates and the same name to TlsServer, whose
 * constructor loads the two files and starts listening. Requests reach onRequest, which stores
 * them in seen_ and then runs the handler that route() registered for the path. Handlers can
 * answer with reply, replyChunked or trickle. Requests are served only while the test runs the
 * main loop.
 */
#pragma once

// An HTTPS test server on loopback, with self-signed certificates made for
// it by the openssl command. Everything runs on the GLib default main
// context (see main_loop_wait.h).

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/http.h"

namespace brevalo::test {

using gtk::adoptGRef;
using gtk::GOut;
using gtk::GRef;
using gtk::GUnique;
using gtk::retainGRef;

// Self-signed certificates in a temporary directory, made with openssl.
class TestCertificates {
 public:
  TestCertificates() = default;
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;
  ~TestCertificates() {
    // dir_ is empty until make() has created a directory, so an unused object deletes nothing.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Makes NAME.crt and NAME.key for the given subjectAltName ("IP:127.0.0.1").
  bool make(const std::string& name, const std::string& altName);

  std::string cert(const std::string& name) const { return file(name + ".crt"); }
  std::string key(const std::string& name) const { return file(name + ".key"); }
  // Only builds a path, without checking that the file exists; before the first make() it is a
  // bare relative name such as server.crt.
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

inline bool TestCertificates::make(const std::string& name, const std::string& altName) {
  // The first call creates the directory and later calls share it, so one object can hold several
  // named pairs.
  if (dir_.empty()) {
    GUnique<char> dir(g_dir_make_tmp("brevalo-tls-XXXXXX", nullptr));
    if (!dir) return false;
    dir_ = dir.get();
  }
  // argv points into these strings, so they must stay alive and unchanged until openssl has
  // exited.
  std::string keyOut = key(name), certOut = cert(name);
  std::string ext = "subjectAltName=" + altName;
  const char* argv[] = {"openssl",  "req",          "-x509", "-newkey",
                        "rsa:2048", "-nodes",       "-subj", "/CN=brevalo-test",
                        "-addext",  ext.c_str(),    "-days", "2",
                        "-keyout",  keyOut.c_str(), "-out",  certOut.c_str(),
                        nullptr};
  int status = 0;
  GOut<GError> error;
  // Blocks until openssl exits. A non-zero exit still counts as a successful spawn and shows only
  // in status, hence the second check.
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

// Names match without regard to case. A repeated header gives one value per occurrence, in order;
// an absent one gives an empty list.
inline std::vector<std::string> valuesOf(const Headers& headers, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
  }
  return values;
}

// Extra headers are appended, so two Set-Cookie entries both go out. With an empty body no content
// type is set.
inline void reply(SoupServerMessage* msg, int status, const std::string& body,
                  const Headers& extra = {}) {
  soup_server_message_set_status(msg, status, nullptr);
  for (const auto& [name, value] : extra) {
    soup_message_headers_append(soup_server_message_get_response_headers(msg), name.c_str(),
                                value.c_str());
  }
  if (!body.empty()) {
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(), body.size());
  }
}

// Queues the whole body in memory in 256 KiB pieces, the last cut to fit: a size of 600000 gives
// 262144, 262144 and 75712 bytes. Chunked encoding means the client is told no total length in
// advance.
inline void replyChunked(SoupServerMessage* msg, std::size_t size) {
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

// An HTTPS server on loopback that records every request and answers it by
// path; unknown paths get 404.
class TlsServer {
 public:
  using Handler = std::function<void(SoupServerMessage*)>;

  // Listens on 127.0.0.1 on a free port; port() is 0 when that failed.
  TlsServer(const TestCertificates& certs, const std::string& certName) {
    GOut<GError> error;
    auto tls = adoptGRef(g_tls_certificate_new_from_files(
        certs.cert(certName).c_str(), certs.key(certName).c_str(), error.out()));
    if (!tls) return;
    server_ = adoptGRef(soup_server_new("tls-certificate", tls.get(), nullptr));
    // The null path makes this the default handler for every path. The server keeps the raw this
    // pointer, so a TlsServer must stay at its address.
    soup_server_add_handler(server_.get(), nullptr, onRequest, this, nullptr);
    // Port 0 lets the system pick a free port, so several servers can run side by side; the real
    // number is read back below.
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
  // The query is not part of the key: a route for /a answers /a?x=1 but not /a/b. Registering a
  // path again replaces its handler.
  void route(const std::string& path, Handler handler) { routes_[path] = std::move(handler); }
  // Starts an answer that sends a byte every 100 ms and never ends, so the
  // connection is never idle.
  void trickle(SoupServerMessage* msg) {
    soup_server_message_set_status(msg, 200, nullptr);
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg),
                                      SOUP_ENCODING_CHUNKED);
    auto drip = std::make_unique<Drip>();
    // The timer gets only a raw pointer; this reference keeps the message alive until ~Drip has
    // removed the timer.
    drip->msg = retainGRef(msg);
    drip->source = g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          auto* message = static_cast<SoupServerMessage*>(data);
          soup_message_body_append(soup_server_message_get_response_body(message),
                                   SOUP_MEMORY_STATIC, "x", 1);
          // Writing stalls once the queued chunks are sent, so each new byte needs an unpause to
          // go out.
          soup_server_message_unpause(message);
          return G_SOURCE_CONTINUE;
        },
        drip->msg.get());
    drips_.push_back(std::move(drip));
  }
  // This is the live list: a request served later may reallocate it, so don't keep references to
  // its elements across a main loop run.
  const std::vector<Seen>& seen() const { return seen_; }
  bool sawPath(const std::string& path) const {
    for (const auto& request : seen_) {
      // A prefix match on path and query, so /a is also found in /a?x=1 and in /ab.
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
    // GBytes may return a null pointer for empty data, so an empty body is left as it is.
    if (size > 0) request.body.assign(bytes, size);
    // Recorded before the route lookup, so requests answered with 404 are listed too and a handler
    // already finds its own request in seen().
    self->seen_.push_back(std::move(request));

    auto route = self->routes_.find(path);
    if (route == self->routes_.end()) return reply(msg, 404, "not found");
    route->second(msg);
  }

  struct Drip {
    GRef<SoupServerMessage> msg;
    guint source = 0;
    // Runs before msg is released, so the timer cannot fire on a freed message.
    ~Drip() { g_source_remove(source); }
  };

  GRef<SoupServer> server_;
  // Declared after server_ and so destroyed before it: the timers stop while the server still
  // exists.
  std::vector<std::unique_ptr<Drip>> drips_;
  int port_ = 0;
  std::map<std::string, Handler> routes_;
  std::vector<Seen> seen_;
};

}  // namespace brevalo::test
