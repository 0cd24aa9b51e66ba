#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/http.h"

namespace brevalo::gtk {

// The service's HTTP client on libsoup 3. One session, created on the first
// request and then kept: no cookie jar, no HTTP authentication, no redirects
// followed, an 8-second I/O time-out, TLS verified against the system store.
//
// An extra trusted certificate (a PEM file; empty path = none) is accepted
// in addition to the system store, and only as itself: a server that presents
// exactly that certificate, valid now and naming the requested host, is
// trusted even though no system authority signed it.
//
// Every completion runs once, later, on the GLib main loop. Transport errors,
// TLS failures, time-outs, malformed requests and answers larger than
// kMaxBodyBytes all end as "no response".
class SoupHttpClient : public HttpClient {
 public:
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

  explicit SoupHttpClient(std::string extraTrustedCertificate = {});

  void send(HttpRequest request, HttpCompletion completion) override;

 private:
  SoupSession* session();

  std::string extraCertificatePath_;
  GRef<SoupSession> session_;
  GRef<GTlsCertificate> extraCertificate_;
};

}  // namespace brevalo::gtk
