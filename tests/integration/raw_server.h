#pragma once

// A loopback TCP server that answers every request with exactly the bytes it
// was given and then closes the connection: for the answers no HTTP server
// library would send (cut short, not HTTP at all, oversized headers, bodies
// that expand without end). Everything runs on the GLib default main context.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::test {

class RawServer {
 public:
  RawServer() : state_(std::make_shared<State>()) {
    state_->cancellable = gtk::adoptGRef(g_cancellable_new());
    service_ = gtk::adoptGRef(g_socket_service_new());
    auto address = gtk::adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto wanted = gtk::adoptGRef(g_inet_socket_address_new(address.get(), 0));
    GSocketAddress* bound = nullptr;
    const bool listening = g_socket_listener_add_address(
        G_SOCKET_LISTENER(service_.get()), wanted.get(), G_SOCKET_TYPE_STREAM,
        G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
    auto boundAddress = gtk::adoptGRef(bound);
    if (listening) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(onIncoming), this);
    g_socket_service_start(service_.get());
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  // Connections still open are abandoned: their pending reads and writes end
  // cancelled the next time the main loop runs.
  ~RawServer() {
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    g_cancellable_cancel(state_->cancellable.get());
  }

  int port() const { return port_; }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  // The bytes the requests from now on are answered with.
  void answerWith(std::string bytes) { state_->answer = std::move(bytes); }
  // The head (request line and header lines) of every request received.
  const std::vector<std::string>& requests() const { return state_->requests; }

 private:
  struct State {
    gtk::GRef<GCancellable> cancellable;
    std::string answer;
    std::vector<std::string> requests;
  };

  // One connection, from the first byte read until it is closed. It deletes
  // itself when its last operation ends.
  struct Connection {
    std::shared_ptr<State> state;
    gtk::GRef<GSocketConnection> socket;
    std::string received;
    std::string answer;
  };

  static constexpr std::size_t kMaxRequestHead = 64 * 1024;

  static gboolean onIncoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer self) {
    auto* connection =
        new Connection{static_cast<RawServer*>(self)->state_, gtk::retainGRef(socket), {}, {}};
    readMore(connection);
    return TRUE;
  }

  static void readMore(Connection* connection) {
    g_input_stream_read_bytes_async(
        g_io_stream_get_input_stream(G_IO_STREAM(connection->socket.get())), 4096,
        G_PRIORITY_DEFAULT, connection->state->cancellable.get(), onRead, connection);
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    gtk::GUnique<GBytes> chunk(
        g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr));
    gsize size = 0;
    const auto* bytes =
        chunk ? static_cast<const char*>(g_bytes_get_data(chunk.get(), &size)) : nullptr;
    if (size == 0) return close(connection);
    connection->received.append(bytes, size);
    const auto end = connection->received.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (connection->received.size() > kMaxRequestHead) return close(connection);
      return readMore(connection);
    }
    connection->state->requests.push_back(connection->received.substr(0, end));
    connection->answer = connection->state->answer;
    g_output_stream_write_all_async(
        g_io_stream_get_output_stream(G_IO_STREAM(connection->socket.get())),
        connection->answer.data(), connection->answer.size(), G_PRIORITY_DEFAULT,
        connection->state->cancellable.get(), onWritten, connection);
  }

  // A client that gives up early makes the write fail; the connection is
  // closed all the same.
  static void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    close(static_cast<Connection*>(data));
  }

  static void close(Connection* connection) {
    g_io_stream_close(G_IO_STREAM(connection->socket.get()), nullptr, nullptr);
    delete connection;
  }

  std::shared_ptr<State> state_;
  gtk::GRef<GSocketService> service_;
  int port_ = 0;
};

}  // namespace brevalo::test
