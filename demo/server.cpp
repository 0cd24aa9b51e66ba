/*
 * Answers HTTPS requests on the loopback address through libsoup, with a service port and a
 * separate control port that share one callback. Requests under "/_demo/" run at once on either
 * port; the others pass the outage, fault and override checks before they reach the service
 * routes. A hanging override parks its message in held_, and a piecewise response lives in
 * streamed_ while its timer runs. After each control request the held messages and the service
 * port are brought into line with State. listen() has to precede listenControl(), because it loads
 * the certificate both use.
 */
#include "server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "control.h"

namespace demo {

using brevalo::gtk::adoptGRef;
using brevalo::gtk::adoptGUnique;
using brevalo::gtk::GOut;
using brevalo::gtk::retainGRef;

namespace {

// Copies what the handlers need out of the libsoup message, so the Request can be moved, logged or
// held on its own. Repeated headers stay separate entries in the order they came.
Request readRequest(SoupServerMessage* message) {
  Request request;
  request.method = soup_server_message_get_method(message);
  GUri* uri = soup_server_message_get_uri(message);
  request.path = g_uri_get_path(uri);
  // GLib returns null when the address has no query, and a std::string must not be assigned null.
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
  // An empty GBytes may give a null pointer, in which case the body stays empty.
  if (data) request.body.assign(data, size);
  return request;
}

// Header names are case-insensitive, so they are lower-cased and repeats are merged into one
// value: "X-A: 1" and "x-a: 2" are logged as "x-a": "1, 2". Cookies are joined with "; ", their
// own separator.
nlohmann::json logEntry(const Request& request) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    std::string key = name;
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
    // Indexing creates a null member for a new name, so finding a string here means the header has
    // occurred before.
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

// A server on 127.0.0.1:`port` answering through `self`; sets `port` to the
// one it took.
brevalo::gtk::GRef<SoupServer> listenOn(GTlsCertificate* certificate, int& port, gpointer self,
                                        SoupServerCallback callback, GCallback aborted,
                                        std::string& error) {
  auto server = adoptGRef(
      soup_server_new("tls-certificate", certificate, "server-header", "brevalo-demo", nullptr));
  // A null path registers the callback for all paths; routing is left to dispatch.
  soup_server_add_handler(server.get(), nullptr, callback, self, nullptr);
  g_signal_connect(server.get(), "request-aborted", aborted, self);
  GOut<GError> failure;
  auto loopback = adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto address = adoptGRef(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(port)));
  if (!soup_server_listen(server.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, failure.out())) {
    error = failure->message;
    return {};
  }
  // Read from the socket itself: soup_server_get_uris() leaks an address here.
  GSList* listeners = soup_server_get_listeners(server.get());
  // Stays 0 both when there is no listener and when its address cannot be read, so one test below
  // covers both.
  int taken = 0;
  if (listeners) {
    auto local = adoptGRef(
        g_socket_get_local_address(static_cast<GSocket*>(listeners->data), failure.out()));
    if (local) taken = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
  }
  // Frees just the list; the sockets in it still belong to the server.
  g_slist_free(listeners);
  if (taken == 0) {
    error = "no listening port";
    return {};
  }
  // Port 0 lets the system choose, so the real number is written back. A failed call leaves the
  // caller's value unchanged.
  port = taken;
  return server;
}

// Disconnects the signal handlers first, so closing cannot call onAborted, which edits held_ and
// streamed_. An empty server is skipped, and the cleared reference is how syncDown knows that the
// port is closed.
void closeServer(brevalo::gtk::GRef<SoupServer>& server, gpointer self) {
  if (!server) return;
  g_signal_handlers_disconnect_by_data(server.get(), self);
  soup_server_disconnect(server.get());
  server = {};
}

}  // namespace

DemoServer::DemoServer(State& state) : state_(state), context_{state, ""} {}

DemoServer::~DemoServer() {
  // The timer's callback uses this object, so it has to go before the members it would touch.
  if (downTimer_) g_source_remove(downTimer_);
  held_.clear();
  closeServer(server_, this);
  closeServer(control_, this);
}

bool DemoServer::listen(const std::string& certFile, const std::string& keyFile, int port,
                        std::string& error) {
  GOut<GError> failure;
  certificate_ =
      adoptGRef(g_tls_certificate_new_from_files(certFile.c_str(), keyFile.c_str(), failure.out()));
  if (!certificate_) {
    error = failure->message;
    return false;
  }
  port_ = port;
  if (!openServicePort(error)) return false;
  context_.origin = "https://127.0.0.1:" + std::to_string(port_);
  return true;
}

// Used for the first opening and for reopening after an outage. Since port_ then holds the number
// taken earlier, the reopened server has the same origin.
bool DemoServer::openServicePort(std::string& error) {
  server_ = listenOn(certificate_.get(), port_, this, &DemoServer::onRequest,
                     G_CALLBACK(&DemoServer::onAborted), error);
  return static_cast<bool>(server_);
}

// The control port has its own server, which syncDown does not close, so a test can still end an
// outage while the service port refuses connections.
bool DemoServer::listenControl(int port, std::string& error) {
  controlPort_ = port;
  control_ = listenOn(certificate_.get(), controlPort_, this, &DemoServer::onRequest,
                      G_CALLBACK(&DemoServer::onAborted), error);
  return static_cast<bool>(control_);
}

void DemoServer::onRequest(SoupServer* server, SoupServerMessage* message, const char*, GHashTable*,
                           gpointer self) {
  auto* demo = static_cast<DemoServer*>(self);
  demo->handle(message, server == demo->control_.get());
}

// The client went away before its answer was finished. The message may be held, streaming or
// neither; the entries are found by message pointer, so a message in neither list changes nothing.
void DemoServer::onAborted(SoupServer*, SoupServerMessage* message, gpointer self) {
  auto* server = static_cast<DemoServer*>(self);
  server->forgetHeld(message);
  std::erase_if(server->streamed_,
                [&](const auto& streamed) { return streamed->message.get() == message; });
}

// Lowers the held count that handle raised, once per entry removed. Both onAborted and the socket
// watch may report the same client; whichever comes second finds no entry, so the count does not
// fall twice.
void DemoServer::forgetHeld(SoupServerMessage* message) {
  std::erase_if(held_, [&](const auto& held) {
    if (held->message.get() != message) return false;
    state_.noteHeld(held->request.path, -1);
    return true;
  });
}

void DemoServer::handle(SoupServerMessage* message, bool controlOnly) {
  Request request = readRequest(message);
  // Comes before logging and faults, so control requests do not appear in the request log and
  // still work during a simulated failure.
  if (request.path.starts_with("/_demo/")) {
    answer(message, run(controlRoutes(), std::move(request)));
    // Released requests are answered before syncDown, which would drop them if the control request
    // had just made the port refuse connections.
    releaseHeld();
    syncDown();
    return;
  }
  if (controlOnly) return answer(message, detailResponse(404, "Yalnızca /_demo/."));
  // Logged before any fault applies, so a request that is cut, failed or held still shows up. It
  // also has to precede the moves of request below.
  state_.record(logEntry(request));
  const auto now = Clock::now();
  // Covers an outage during which the port still accepts connections: the request is read, then
  // dropped without a byte in reply.
  if (state_.faults().isDown(now)) return cut(message, "");
  if (const auto fault = takeFault(state_.faults(), request, now);
      fault.action != FaultAction::none) {
    if (fault.action == FaultAction::reset) return cut(message, truncatedAnswer());
    return answer(message, faultResponse(fault, request));
  }
  if (const auto forced = control::takeOverride(state_, request)) {
    if (!forced->hang) {
      answer(message, control::overrideResponse(*forced));
      return;
    }
    // Without the pause libsoup would finish the message as soon as this callback returns.
    // releaseHeld unpauses it once an answer is set.
    soup_server_message_pause(message);
    state_.noteHeld(request.path, 1);
    auto held = std::make_unique<Held>(
        Held{retainGRef(message), std::move(request), forced->path, nullptr});
    // A client sends nothing more while it waits for an answer (libsoup
    // does not pipeline): anything readable, or a hang-up, means it gave up.
    if (GSocket* socket = soup_server_message_get_socket(message)) {
      held->givenUp = adoptGUnique(g_socket_create_source(
          socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr));
      // Owned by the source, whose destroy function deletes it, so it is freed whether the client
      // gives up or the hold is released.
      struct GaveUp {
        DemoServer* server;
        SoupServerMessage* message;
      };
      g_source_set_callback(
          held->givenUp.get(),
          // A socket source calls back with the socket and condition first;
          // GLib's own G_SOURCE_FUNC casts through void (*)() the same way.
          reinterpret_cast<GSourceFunc>(
              reinterpret_cast<void (*)()>(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                auto* gaveUp = static_cast<GaveUp*>(data);
                gaveUp->server->forgetHeld(gaveUp->message);  // destroys this source
                return G_SOURCE_REMOVE;
              })),
          new GaveUp{this, message}, [](gpointer data) { delete static_cast<GaveUp*>(data); });
      // A null context means the default main loop context.
      g_source_attach(held->givenUp.get(), nullptr);
    }
    held_.push_back(std::move(held));
    return;
  }
  answer(message, run(serviceRoutes(), std::move(request)));
}

// Ends a connection without a proper HTTP answer. The partial text bypasses libsoup's response
// writing, so it must already contain any status line and headers the client is to see.
void DemoServer::cut(SoupServerMessage* message, const std::string& partial) {
  GSocket* socket = soup_server_message_get_socket(message);
  if (socket) {
    // No lingering: the close resets the connection instead of ending it.
    const struct linger abrupt = {1, 0};
    setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  }
  auto stream = adoptGRef(soup_server_message_steal_connection(message));
  if (!stream) return;
  if (!partial.empty()) {
    GOutputStream* out = g_io_stream_get_output_stream(stream.get());
    // Write errors are ignored, as the connection is closed next in any case.
    g_output_stream_write_all(out, partial.data(), partial.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
  }
  g_io_stream_close(stream.get(), nullptr, nullptr);
}

// Makes the port, the fault state and the timer agree with the current time. It can be called
// repeatedly: it closes only an open port, opens only a closed one and replaces the timer. Outages
// other than refuse leave the port open and are handled per request.
void DemoServer::syncDown() {
  auto& faults = state_.faults();
  const auto now = Clock::now();
  const bool refusing = faults.isDown(now) && faults.down == Faults::Down::refuse;
  if (refusing && server_) {
    // closeServer silences the aborted signal, so the held counts have to be lowered here.
    for (const auto& held : held_) state_.noteHeld(held->request.path, -1);
    held_.clear();
    closeServer(server_, this);
  } else if (!refusing && !server_) {
    std::string error;
    // If the port cannot be taken, server_ stays empty and the next call tries again.
    if (!openServicePort(error)) g_warning("cannot listen again on %d: %s", port_, error.c_str());
  }
  // The end time has passed but the mode is still set; clearing it makes State report the normal
  // condition.
  if (!faults.isDown(now) && faults.down != Faults::Down::no) {
    faults.down = Faults::Down::no;
    faults.downUntil.reset();
  }
  // Any earlier timer goes first, so an outage whose end was moved does not leave two running.
  if (downTimer_) {
    g_source_remove(downTimer_);
    downTimer_ = 0;
  }
  if (faults.isDown(now) && faults.downUntil) {
    // Rounded up plus one so the timer does not fire before the end: 1500.2 ms left becomes 1501,
    // then 1502. An outage without an end time gets no timer and lasts until a control request
    // changes it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*faults.downUntil - now);
    downTimer_ =
        g_timeout_add(static_cast<guint>(left.count()) + 1, &DemoServer::onDownTimer, this);
  }
}

gboolean DemoServer::onDownTimer(gpointer self) {
  auto* demo = static_cast<DemoServer*>(self);
  // Forgotten first, so syncDown does not try to remove the source that is now running. The return
  // value ends that source, not a new one syncDown may have set.
  demo->downTimer_ = 0;
  demo->syncDown();
  return G_SOURCE_REMOVE;
}

// Turns JSON errors raised by a handler into a 400, so handlers can read members without checking
// each type. Other exceptions pass through.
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
    // Appended, not replaced, so several Set-Cookie headers survive.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // Replaces any value set by the handler, so clients do not store answers.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // A cut-off response without later pieces also goes this way, since the plain path would deliver
  // a complete body.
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
    // For "kesik.pdf" the body has 32 bytes and its one piece 4097, so 69665 bytes are announced
    // and 4129 sent.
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
  // Moving the unique_ptr into streamed_ does not move the entry itself, so this raw pointer stays
  // valid while the entry is listed.
  g_source_set_callback(streamed->timer.get(), &DemoServer::onPieceDue, streamed.get(), nullptr);
  g_source_attach(streamed->timer.get(), nullptr);
  streamed_.push_back(std::move(streamed));
}

// Sends one piece per tick and finishes on the tick after the last piece. With one piece and 300
// ms, the piece goes out at about 300 ms and the end comes at about 600 ms.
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
  // Unpausing may already have removed the entry through onAborted, so the pointer is just
  // compared here, not followed.
  std::erase_if(server->streamed_, [&](const auto& entry) { return entry.get() == streamed; });
  return G_SOURCE_REMOVE;
}

// Answers, through their routes, the held requests whose hold a test has let go.
void DemoServer::releaseHeld() {
  // Emptying the list while taking it makes each release count once. An empty path releases all
  // held requests.
  auto releases = std::exchange(state_.releases(), {});
  for (const auto& path : releases) {
    // Matches leave held_ before any is answered, so the list is not being walked while handlers
    // run. They keep their arrival order.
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
      // The path must be read before the next line moves the request away.
      state_.noteHeld(held->request.path, -1);
      answer(held->message.get(), run(serviceRoutes(), std::move(held->request)));
      // Sending resumes only after the answer is set. A streamed answer keeps its own reference to
      // the message, so the Held entry can go.
      soup_server_message_unpause(held->message.get());
    }
  }
}

}  // namespace demo
