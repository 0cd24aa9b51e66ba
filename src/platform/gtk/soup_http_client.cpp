#include "platform/gtk/soup_http_client.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/control_bytes.h"

namespace brevalo::gtk {

template <>
struct GDeleter<GUri> {
  void operator()(GUri* p) const { g_uri_unref(p); }
};

namespace {

constexpr guint kSessionTimeoutSeconds = 8;
// How long an unused keep-alive connection stays open.
constexpr guint kIdleTimeoutSeconds = 60;
constexpr int kDefaultRequestTimeoutSeconds = 60;
constexpr gsize kReadChunkBytes = 64 * 1024;

// A GLib source that is removed when its owner goes, unless it has already
// ended by itself (forget()).
class SourceId {
 public:
  SourceId() = default;
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }

  void reset() {
    if (guint id = std::exchange(id_, 0)) g_source_remove(id);
  }
  void set(guint id) {
    reset();
    id_ = id;
  }
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

// Everything one request needs until its completion has run. It owns a
// reference to the session, so a request outlives the client that sent it.
struct Exchange {
  GRef<SoupSession> session;
  GRef<SoupMessage> message;
  GRef<GCancellable> cancellable;
  GRef<GTlsCertificate> extraCertificate;
  GRef<GInputStream> body;
  std::string received;
  HttpCompletion completion;
  SourceId deadline;
};

using ExchangePtr = std::unique_ptr<Exchange>;

// An HTTP token (method or header name).
bool isToken(std::string_view text) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return g_ascii_isalnum(c) || kSymbols.find(c) != std::string_view::npos;
  });
}

// A header value that cannot split the header block.
bool isFieldValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A message for a well-formed request: the method and header names are
// tokens, no header value can split the header block, and the URL is an
// absolute http or https URL with a host (libsoup asserts on less) that
// holds no control byte (GLib reads it as a C string, so a NUL would send
// the request to what comes before it).
GRef<SoupMessage> messageFor(const HttpRequest& request) {
  if (!isToken(request.method)) return {};
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isFieldValue(value)) return {};
  }
  if (holdsControlByte(request.url)) return {};
  GUnique<GUri> uri(
      g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
  if (!uri) return {};
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  bool http = g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0;
  if (!http || !host || !*host) return {};
  return adoptGRef(soup_message_new_from_uri(request.method.c_str(), uri.get()));
}

void completeLater(HttpCompletion completion) {
  if (!completion) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<HttpCompletion*>(data))(std::nullopt);
        return G_SOURCE_REMOVE;
      },
      new HttpCompletion(std::move(completion)),
      [](gpointer data) { delete static_cast<HttpCompletion*>(data); });
}

HttpResponse responseOf(Exchange& exchange) {
  HttpResponse response;
  response.status = static_cast<int>(soup_message_get_status(exchange.message.get()));
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(exchange.message.get()));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    response.headers.emplace_back(name, value);
  }
  // An answer of zero bytes counts as one without a body: callers treat
  // "200 with a body" as success, and an empty body is never usable content.
  if (!exchange.received.empty()) response.body = std::move(exchange.received);
  return response;
}

void finish(ExchangePtr exchange, std::optional<HttpResponse> response) {
  exchange->deadline.reset();
  if (exchange->body) {
    // After a failure the rest of the answer is abandoned: with the
    // cancellable cancelled, closing drops the connection instead of
    // draining (and waiting for) the remaining body.
    if (!response) g_cancellable_cancel(exchange->cancellable.get());
    g_input_stream_close(exchange->body.get(), exchange->cancellable.get(), nullptr);
  }
  g_signal_handlers_disconnect_by_data(exchange->message.get(), exchange.get());
  HttpCompletion completion = std::move(exchange->completion);
  exchange.reset();
  if (completion) completion(std::move(response));
}

void onRead(GObject* source, GAsyncResult* result, gpointer data);

void readMore(ExchangePtr exchange) {
  Exchange* pending = exchange.release();
  g_input_stream_read_bytes_async(pending->body.get(), kReadChunkBytes, G_PRIORITY_DEFAULT,
                                  pending->cancellable.get(), onRead, pending);
}

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
  ExchangePtr exchange(static_cast<Exchange*>(data));
  GOut<GError> error;
  GUnique<GBytes> chunk(
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
  if (!chunk) return finish(std::move(exchange), std::nullopt);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
  if (size == 0) {
    HttpResponse response = responseOf(*exchange);
    return finish(std::move(exchange), std::move(response));
  }
  if (size > SoupHttpClient::kMaxBodyBytes - exchange->received.size()) {
    return finish(std::move(exchange), std::nullopt);
  }
  exchange->received.append(bytes, size);
  readMore(std::move(exchange));
}

void onSent(GObject* source, GAsyncResult* result, gpointer data) {
  ExchangePtr exchange(static_cast<Exchange*>(data));
  GOut<GError> error;
  GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, error.out());
  if (!body) return finish(std::move(exchange), std::nullopt);
  exchange->body = adoptGRef(body);

  // A declared length over the limit fails at once; a chunked answer is
  // counted while it is read. A HEAD answer declares a length it never sends.
  SoupMessage* message = exchange->message.get();
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  if (g_strcmp0(soup_message_get_method(message), SOUP_METHOD_HEAD) != 0 &&
      soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) >
          static_cast<goffset>(SoupHttpClient::kMaxBodyBytes)) {
    return finish(std::move(exchange), std::nullopt);
  }
  readMore(std::move(exchange));
}

gboolean onDeadline(gpointer data) {
  auto* exchange = static_cast<Exchange*>(data);
  exchange->deadline.forget();
  // The pending operation ends with a cancellation error, which finishes the
  // exchange as "no response".
  g_cancellable_cancel(exchange->cancellable.get());
  return G_SOURCE_REMOVE;
}

// Trusts the extra certificate only as itself: the server must present
// exactly that certificate, and it must verify against itself for the host
// that was asked for, now. Any complaint besides the missing authority is
// fatal. Since the flags a TLS backend reports are not guaranteed to be
// complete, the certificate is verified again here rather than trusting the
// flags alone.
gboolean onAcceptCertificate(SoupMessage* message, GTlsCertificate* peer,
                             GTlsCertificateFlags errors, gpointer data) {
  GTlsCertificate* trusted = static_cast<Exchange*>(data)->extraCertificate.get();
  if (!trusted || !peer) return FALSE;
  if ((errors & ~G_TLS_CERTIFICATE_UNKNOWN_CA) != 0) return FALSE;
  if (!g_tls_certificate_is_same(peer, trusted)) return FALSE;

  GUri* uri = soup_message_get_uri(message);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host || !*host) return FALSE;
  int port = g_uri_get_port(uri);
  auto identity = adoptGRef(g_network_address_new(host, port > 0 ? port : 443));
  return g_tls_certificate_verify(peer, G_SOCKET_CONNECTABLE(identity.get()), trusted) == 0;
}

}  // namespace

SoupHttpClient::SoupHttpClient(std::string extraTrustedCertificate)
    : extraCertificatePath_(std::move(extraTrustedCertificate)) {}

SoupSession* SoupHttpClient::session() {
  if (session_) return session_.get();
  session_ = adoptGRef(soup_session_new_with_options("timeout", kSessionTimeoutSeconds,
                                                     "idle-timeout", kIdleTimeoutSeconds, nullptr));
  // Service requests carry exactly the headers their caller gives: no
  // cookies kept between answers and no automatic HTTP authentication.
  soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_COOKIE_JAR);
  soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_AUTH_MANAGER);

  if (!extraCertificatePath_.empty()) {
    GOut<GError> error;
    extraCertificate_ =
        adoptGRef(g_tls_certificate_new_from_file(extraCertificatePath_.c_str(), error.out()));
    if (!extraCertificate_) {
      g_message("Cannot read the extra trusted certificate %s: %s", extraCertificatePath_.c_str(),
                error ? error->message : "unknown error");
    }
  }
  return session_.get();
}

void SoupHttpClient::send(HttpRequest request, HttpCompletion completion) {
  SoupSession* soup = session();

  GRef<SoupMessage> message = messageFor(request);
  if (!message) {
    g_message("Refusing a malformed service request");
    return completeLater(std::move(completion));
  }

  soup_message_set_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (request.body) {
    GUnique<GBytes> body(g_bytes_new(request.body->data(), request.body->size()));
    // No content type given here: the caller's own Content-Type header, if
    // any, is the only one sent.
    soup_message_set_request_body_from_bytes(message.get(), nullptr, body.get());
  }

  auto exchange = std::make_unique<Exchange>();
  exchange->session = retainGRef(soup);
  exchange->message = std::move(message);
  exchange->cancellable = adoptGRef(g_cancellable_new());
  exchange->extraCertificate = extraCertificate_;
  exchange->completion = std::move(completion);
  if (exchange->extraCertificate) {
    g_signal_connect(exchange->message.get(), "accept-certificate", G_CALLBACK(onAcceptCertificate),
                     exchange.get());
  }
  // The session's I/O time-out normally ends a silent request first; this
  // bounds a request whose server keeps trickling data.
  int seconds = request.timeoutSeconds > 0 ? request.timeoutSeconds : kDefaultRequestTimeoutSeconds;
  exchange->deadline.set(
      g_timeout_add_seconds(static_cast<guint>(seconds), onDeadline, exchange.get()));

  Exchange* pending = exchange.release();
  soup_session_send_async(soup, pending->message.get(), G_PRIORITY_DEFAULT,
                          pending->cancellable.get(), onSent, pending);
}

}  // namespace brevalo::gtk
