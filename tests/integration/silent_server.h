/*
 * Listens on an IPv4 loopback port chosen by the system and stores a reference to each incoming
 * connection, so the peer keeps an open socket with nothing to read. Connections are taken up
 * through the GLib main loop, so connections() grows only while that loop runs.
 */
#pragma once

// A loopback TCP server that accepts every connection and never answers: a
// page load to it makes no progress until someone gives up.

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::test {

class SilentServer {
 public:
  SilentServer() : service_(gtk::adoptGRef(g_socket_service_new())) {
    auto address = gtk::adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    // Port 0 asks the system for a free port; the one it chose is read back from `bound`.
    auto wanted = gtk::adoptGRef(g_inet_socket_address_new(address.get(), 0));
    GSocketAddress* bound = nullptr;
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), wanted.get(),
                                      G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound,
                                      nullptr)) {
      port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    }
    g_signal_connect(
        service_.get(), "incoming",
        G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                       gpointer self) -> gboolean {
          // Without this reference GIO would close the socket, and the client would see an end
          // instead of silence.
          static_cast<SilentServer*>(self)->held_.push_back(gtk::retainGRef(connection));
          return TRUE;
        }),
        this);
    g_socket_service_start(service_.get());
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer() {
    // The handler holds a raw `this`, so it goes before held_ does.
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }

  int port() const { return port_; }
  std::size_t connections() const { return held_.size(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  gtk::GRef<GSocketService> service_;
  std::vector<gtk::GRef<GSocketConnection>> held_;
  // Stays 0 if binding failed.
  int port_ = 0;
};

}  // namespace brevalo::test
