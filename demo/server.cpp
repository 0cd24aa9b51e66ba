#include "server.h"

#include <algorithm>
#include <cctype>

#include "control.h"

namespace demo {

using brevalo::gtk::adoptGRef;
using brevalo::gtk::adoptGUnique;
using brevalo::gtk::GOut;
using brevalo::gtk::retainGRef;

namespace {

Request readRequest(SoupServerMessage* message) {
  Request request;
  request.method = soup_server_message_get_method(message);
  GUri* uri = soup_server_message_get_uri(message);
  request.path = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    request.headers.emplace_back(name, value);
  }
  auto bytes =
      adoptGUnique(soup_message_body_flatten(soup_server_message_get_request_body(message)));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (data) request.body.assign(data, size);
  return request;
}

nlohmann::json logEntry(const Request& request) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    std::string key = name;
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto& slot = headers[key];
    if (slot.is_string()) {
      slot = slot.get<std::string>() + (key == "cookie" ? "; " : ", ") + value;
    } else {
      slot = value;
    }
  }
  return {{"time", nowIso8601()},   {"method", request.method}, {"path", request.path},
          {"query", request.query}, {"headers", headers},       {"body", request.body}};
}

}  // namespace

DemoServer::DemoServer(State& state) : state_(state), context_{state, ""} {}

DemoServer::~DemoServer() {
  if (server_) {
    g_signal_handlers_disconnect_by_data(server_.get(), this);
    soup_server_disconnect(server_.get());
  }
}

bool DemoServer::listen(const std::string& certFile, const std::string& keyFile, int port,
                        std::string& error) {
  GOut<GError> failure;
  auto certificate =
      adoptGRef(g_tls_certificate_new_from_files(certFile.c_str(), keyFile.c_str(), failure.out()));
  if (!certificate) {
    error = failure->message;
    return false;
  }
  server_ = adoptGRef(soup_server_new("tls-certificate", certificate.get(), "server-header",
                                      "brevalo-demo", nullptr));
  soup_server_add_handler(server_.get(), nullptr, &DemoServer::onRequest, this, nullptr);
  g_signal_connect(server_.get(), "request-aborted", G_CALLBACK(&DemoServer::onAborted), this);
  auto loopback = adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto address = adoptGRef(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(port)));
  if (!soup_server_listen(server_.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, failure.out())) {
    error = failure->message;
    return false;
  }
  // Read from the socket itself: soup_server_get_uris() leaks an address here.
  GSList* listeners = soup_server_get_listeners(server_.get());
  if (listeners) {
    auto local = adoptGRef(
        g_socket_get_local_address(static_cast<GSocket*>(listeners->data), failure.out()));
    if (local) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
  }
  g_slist_free(listeners);
  if (port_ == 0) {
    error = "no listening port";
    return false;
  }
  context_.origin = "https://127.0.0.1:" + std::to_string(port_);
  return true;
}

void DemoServer::onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                           gpointer self) {
  static_cast<DemoServer*>(self)->handle(message);
}

void DemoServer::onAborted(SoupServer*, SoupServerMessage* message, gpointer self) {
  auto* server = static_cast<DemoServer*>(self);
  std::erase_if(server->held_, [&](const auto& held) { return held->message.get() == message; });
  std::erase_if(server->streamed_,
                [&](const auto& streamed) { return streamed->message.get() == message; });
}

void DemoServer::handle(SoupServerMessage* message) {
  Request request = readRequest(message);
  if (request.path.starts_with("/_demo/")) {
    answer(message, run(controlRoutes(), std::move(request)));
    releaseHeld();
    return;
  }
  state_.record(logEntry(request));
  if (const auto forced = control::takeOverride(state_, request)) {
    if (!forced->hang) {
      answer(message, control::overrideResponse(*forced));
      return;
    }
    soup_server_message_pause(message);
    held_.push_back(
        std::make_unique<Held>(Held{retainGRef(message), std::move(request), forced->path}));
    return;
  }
  answer(message, run(serviceRoutes(), std::move(request)));
}

Response DemoServer::run(std::span<const Route> routes, Request request) {
  try {
    return dispatch(routes, context_, std::move(request));
  } catch (const nlohmann::json::exception& e) {
    // A member of the wrong type in a request body.
    return detailResponse(400, std::string("Geçersiz istek: ") + e.what());
  }
}

void DemoServer::answer(SoupServerMessage* message, const Response& response) {
  soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
  auto* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (!response.laterPieces.empty() || response.cutOff) return startStream(message, response);
  soup_server_message_set_response(
      message, response.contentType.empty() ? nullptr : response.contentType.c_str(),
      SOUP_MEMORY_COPY, response.body.data(), response.body.size());
}

// Sends the body piece by piece: the first now, each later one when its
// time comes. libsoup pauses the message whenever it has written all it was
// given, so each new chunk unpauses it.
void DemoServer::startStream(SoupServerMessage* message, const Response& response) {
  auto* headers = soup_server_message_get_response_headers(message);
  if (response.cutOff) {
    // A length the body never reaches: the client cannot take the cut for
    // the end of the body, as it may at the end of a chunked one.
    std::size_t length = response.body.size() + 65536;
    for (const auto& piece : response.laterPieces) length += piece.size();
    soup_message_headers_set_content_length(headers, static_cast<goffset>(length));
  } else {
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  }
  if (!response.contentType.empty())
    soup_message_headers_replace(headers, "Content-Type", response.contentType.c_str());
  auto* body = soup_server_message_get_response_body(message);
  if (!response.body.empty())
    soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data(), response.body.size());
  auto streamed = std::make_unique<Streamed>(Streamed{this,
                                                      retainGRef(message),
                                                      response.laterPieces,
                                                      0,
                                                      response.pieceIntervalMs,
                                                      response.cutOff,
                                                      {}});
  streamed->timer.reset(g_timeout_source_new(static_cast<guint>(response.pieceIntervalMs)));
  g_source_set_callback(streamed->timer.get(), &DemoServer::onPieceDue, streamed.get(), nullptr);
  g_source_attach(streamed->timer.get(), nullptr);
  streamed_.push_back(std::move(streamed));
}

gboolean DemoServer::onPieceDue(gpointer data) {
  auto* streamed = static_cast<Streamed*>(data);
  DemoServer* server = streamed->server;  // the entry may go while unpausing
  SoupServerMessage* message = streamed->message.get();
  auto* body = soup_server_message_get_response_body(message);
  if (streamed->next < streamed->pieces.size()) {
    const auto& piece = streamed->pieces[streamed->next++];
    soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
    soup_server_message_unpause(message);
    return G_SOURCE_CONTINUE;
  }
  // Dropping the connection under the paused message: the client sees the
  // body stop short. Ending the body then lets libsoup find the connection
  // gone and finish the message.
  if (streamed->cutOff)
    g_socket_shutdown(soup_server_message_get_socket(message), TRUE, TRUE, nullptr);
  soup_message_body_complete(body);
  soup_server_message_unpause(message);
  std::erase_if(server->streamed_, [&](const auto& entry) { return entry.get() == streamed; });
  return G_SOURCE_REMOVE;
}

// Answers, through their routes, the held requests whose hold a test has let go.
void DemoServer::releaseHeld() {
  auto releases = std::exchange(state_.releases(), {});
  for (const auto& path : releases) {
    std::vector<std::unique_ptr<Held>> released;
    for (auto it = held_.begin(); it != held_.end();) {
      if (path.empty() || (*it)->overridePath == path) {
        released.push_back(std::move(*it));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& held : released) {
      answer(held->message.get(), run(serviceRoutes(), std::move(held->request)));
      soup_server_message_unpause(held->message.get());
    }
  }
}

}  // namespace demo
