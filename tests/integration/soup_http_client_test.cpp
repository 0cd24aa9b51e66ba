// The libsoup client against an HTTPS server on loopback, started in the test
// with certificates made for it at start-up.

#include "platform/gtk/soup_http_client.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_loop_wait.h"
#include "platform/gtk/gobject_ptr.h"
#include "raw_server.h"
#include "tls_test_server.h"

namespace brevalo::gtk {
namespace {

using test::drainMainLoop;
using test::RawServer;
using test::reply;
using test::replyChunked;
using test::runMainLoopUntil;
using test::Seen;
using test::TestCertificates;
using test::TlsServer;
using test::valuesOf;

// `size` bytes of `fill`, gzip-compressed: a few kilobytes for megabytes.
std::string gzipOf(std::size_t size, char fill = '\0') {
  // The compressed bytes collect in a growing memory stream; the converter stream on top of it
  // compresses whatever is written to it.
  auto memory = adoptGRef(g_memory_output_stream_new_resizable());
  auto compressor = adoptGRef(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1));
  auto gzip = adoptGRef(
      g_converter_output_stream_new(G_OUTPUT_STREAM(memory.get()), G_CONVERTER(compressor.get())));
  // One block is written over and over, so a large size costs only this megabyte of uncompressed
  // memory.
  const std::string block(1024 * 1024, fill);
  for (std::size_t written = 0; written < size; written += block.size()) {
    // The last write is cut to what remains: a size of 2.5 MiB gives writes of 1, 1 and 0.5 MiB,
    // and a size of limit + 1 really ends one byte past the limit.
    g_output_stream_write_all(gzip.get(), block.data(), std::min(block.size(), size - written),
                              nullptr, nullptr, nullptr);
  }
  // Closing makes the compressor flush and write the gzip trailer. Reading the memory stream
  // before this would give a truncated file. The memory stream's data stays readable after the
  // close.
  g_output_stream_close(gzip.get(), nullptr, nullptr);
  // The copy below takes an explicit length because compressed data may contain zero bytes, at
  // which a C string would end.
  auto* stream = G_MEMORY_OUTPUT_STREAM(memory.get());
  return std::string(static_cast<const char*>(g_memory_output_stream_get_data(stream)),
                     g_memory_output_stream_get_data_size(stream));
}

// An answer head of status 200 with the given further header lines.
std::string okHead(const std::string& lines) {
  // The final CRLF is the blank line that ends the head, so every line passed in `lines` has to
  // bring its own CRLF.
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + lines + "\r\n";
}

// Counts the bytes as they go over the wire: for a gzip answer, pass the compressed body.
std::string withLength(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n";
}

// "server" names 127.0.0.1, "other" names the same address with another key,
// "named" names localhost.
std::unique_ptr<TestCertificates> certs;

// Each test gets a fresh TLS server and a client that pins that server's certificate, while the
// certificates are shared by the whole suite.
class SoupHttpClientTest : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, which matters because the initialiser of
  // server_ dereferences `certs`.
  static void SetUpTestSuite() {
    certs = std::make_unique<TestCertificates>();
    ASSERT_TRUE(certs->make("server", "IP:127.0.0.1"));
    ASSERT_TRUE(certs->make("other", "IP:127.0.0.1"));
    ASSERT_TRUE(certs->make("named", "DNS:localhost"));
  }
  static void TearDownTestSuite() { certs.reset(); }

  // A port of 0 means the server did not start; checking here stops the test before it sends
  // requests to nowhere.
  void SetUp() override { ASSERT_GT(server_.port(), 0); }
  // TearDown comes before the members are destroyed, so work still queued on the main loop runs
  // while server_ and client_ exist.
  void TearDown() override { drainMainLoop(); }

  // Sends and runs the main loop until the answer arrives. The answer never
  // comes from inside send().
  static std::optional<HttpResponse> fetch(HttpClient& client, HttpRequest request) {
    // Two levels of optional keep two states apart: the outer one is empty until the callback has
    // run, the inner one is empty when the callback reported no response. The state is shared with
    // the callback, so a callback that comes after the wait has given up still writes to live
    // memory.
    auto answer = std::make_shared<std::optional<std::optional<HttpResponse>>>();
    client.send(std::move(request),
                [answer](std::optional<HttpResponse> response) { *answer = std::move(response); });
    // The main loop has not run since send(), so a value here can only come from a callback made
    // inside the call.
    EXPECT_FALSE(answer->has_value()) << "completed inside send()";
    EXPECT_TRUE(runMainLoopUntil([&] { return answer->has_value(); }));
    // A wait that gave up also returns an empty optional, but the expectation above has by then
    // failed the test, so it cannot pass for a genuine "no response".
    return answer->value_or(std::nullopt);
  }

  // Sets only the URL; method, headers, body and time-out keep the defaults of HttpRequest until a
  // test changes them.
  HttpRequest get(const std::string& target) {
    HttpRequest request;
    request.url = server_.url(target);
    return request;
  }

  TlsServer server_{*certs, "server"};
  SoupHttpClient client_{certs->cert("server")};
};

TEST_F(SoupHttpClientTest, DeliversStatusHeadersAndBodyOfEveryAnswer) {
  // X-First appears twice with another header between, so the comparison fails if the client
  // merges repeated headers, drops one or reorders them.
  const Headers extra = {{"X-First", "one"}, {"X-Second", "two"}, {"X-First", "again"}};
  for (int status : {200, 201, 401, 404, 500}) {
    SCOPED_TRACE(status);
    std::string body = "{\"answer\":" + std::to_string(status) + "}";
    server_.route("/answer", [&](SoupServerMessage* msg) { reply(msg, status, body, extra); });

    auto response = fetch(client_, get("/answer"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, body);
    // Only the X- headers are compared, since the answer also carries headers that the test did
    // not list, such as Content-Type.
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
  // An empty answer is reported as an absent body, not as an empty string.
  EXPECT_FALSE(response->body);
}

TEST_F(SoupHttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    const char* name;
    HttpRequest request;
    std::optional<std::string> contentType;
  };
  // The %26 has to arrive unchanged: decoded to "&" it would read as a separator and alter the
  // query.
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
    // seen() keeps growing from case to case. Comparing it with the count before the send shows
    // that one fetch made exactly one request, with no repeat.
    std::size_t before = server_.seen().size();
    ASSERT_TRUE(fetch(client_, c.request));
    ASSERT_EQ(server_.seen().size(), before + 1);
    const Seen& seen = server_.seen().back();
    EXPECT_EQ(seen.method, c.request.method);
    EXPECT_EQ(seen.target, target);
    EXPECT_EQ(seen.body, c.request.body.value_or(""));
    // Comparing with a one-element list also catches a header sent twice, not just a missing or
    // altered one.
    for (const auto& [name, value] : c.request.headers) {
      EXPECT_EQ(valuesOf(seen.headers, name), std::vector<std::string>{value}) << name;
    }
    // Stays empty for a case without a contentType, which then demands that the client adds no
    // Content-Type of its own.
    std::vector<std::string> expectedType;
    if (c.contentType) expectedType.push_back(*c.contentType);
    EXPECT_EQ(valuesOf(seen.headers, "Content-Type"), expectedType);
    EXPECT_TRUE(valuesOf(seen.headers, "Cookie").empty());
  }
}

TEST_F(SoupHttpClientTest, KeepsNoCookiesFromAnswers) {
  // The cookie's path covers /next and the connection is HTTPS, so a client that stored cookies
  // would send this one with the second request.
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
  // The target has a working route, so a client that followed the redirect would have been
  // recorded here.
  EXPECT_FALSE(server_.sawPath("/target"));
}

TEST_F(SoupHttpClientTest, AnAnswerSlowerThanTheTimeOutIsNoResponse) {
  // One answer never starts (the server holds the request until the test
  // ends); the other starts and never ends, though bytes keep coming.
  server_.route("/stall", [](SoupServerMessage* msg) { soup_server_message_pause(msg); });
  server_.route("/trickle", [this](SoupServerMessage* msg) { server_.trickle(msg); });
  for (const char* path : {"/stall", "/trickle"}) {
    SCOPED_TRACE(path);
    HttpRequest request = get(path);
    // The limit covers the whole answer. A limit on silence alone would not end /trickle, where
    // bytes keep arriving.
    request.timeoutSeconds = 1;
    EXPECT_FALSE(fetch(client_, request));
    // Shows that the request got through, so the missing response comes from the waiting and not
    // from a failed connection.
    EXPECT_TRUE(server_.sawPath(path));
  }
}

TEST_F(SoupHttpClientTest, TrustsTheSystemStoreAndOnlyThePinnedCertificateBesides) {
  struct Case {
    const char* name;
    const char* serverCert;
    // A file path, handed to the client's constructor; empty pins nothing.
    std::string pinned;
    const char* host;
    bool answered;
  };
  const Case cases[] = {
      {"self-signed, nothing pinned", "server", "", "127.0.0.1", false},
      {"self-signed and pinned", "server", certs->cert("server"), "127.0.0.1", true},
      {"another certificate pinned", "server", certs->cert("other"), "127.0.0.1", false},
      {"pinned but names another host", "server", certs->cert("server"), "localhost", false},
      {"pinned and names the host", "named", certs->cert("named"), "localhost", true},
      {"pinned file missing", "server", certs->file("missing.crt"), "127.0.0.1", false},
      {"pinned file is not a certificate", "server", certs->key("server"), "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Server and client are made anew for each case, because both take their certificate at
    // construction.
    TlsServer server(*certs, c.serverCert);
    ASSERT_GT(server.port(), 0);
    server.route("/", [](SoupServerMessage* msg) { reply(msg, 200, "hello"); });
    SoupHttpClient client(c.pinned);
    HttpRequest request;
    request.url = server.url("/", c.host);
    auto response = fetch(client, request);
    EXPECT_EQ(response.has_value(), c.answered);
    // On a refusal the server must not have seen the path either: the certificate is judged before
    // any request is sent.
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
  // The bind asked for port 0, so the actual number has to be read back from the socket. The
  // socket stays in scope until the test ends, which keeps the port reserved during the fetch.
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
    const char* method;
    std::size_t size;
    bool chunked;
    std::optional<std::size_t> delivered;  // body bytes; none = no response
  };
  // The limit is inclusive: kLimit bytes are delivered, one more is not. A chunked answer
  // announces no size, so there the client has to count what arrives. The HEAD case has no body,
  // so a large size in the headers alone must not cost the caller the response.
  const Case cases[] = {
      {"at the limit, with a length", "GET", kLimit, false, kLimit},
      {"at the limit, chunked", "GET", kLimit, true, kLimit},
      {"over the limit, with a length", "GET", kLimit + 1, false, std::nullopt},
      {"over the limit, chunked", "GET", kLimit + 1, true, std::nullopt},
      {"over the limit, only the headers asked for", "HEAD", kLimit + 1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/big", [&](SoupServerMessage* msg) {
      if (c.chunked) return replyChunked(msg, c.size);
      reply(msg, 200, std::string(c.size, 'b'));
    });
    HttpRequest request = get("/big");
    request.method = c.method;
    auto response = fetch(client_, request);
    ASSERT_EQ(response.has_value(), c.delivered.has_value());
    if (response) {
      EXPECT_EQ(response->status, 200);
      // An absent body counts as 0 bytes, which is what the HEAD case expects.
      EXPECT_EQ(response->body.value_or("").size(), *c.delivered);
    }
  }
  // The client is still usable afterwards.
  server_.route("/small", [](SoupServerMessage* msg) { reply(msg, 200, "small"); });
  auto response = fetch(client_, get("/small"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "small");
}

// The service's gzip answers are decoded on the way in, and the limit counts
// the decoded bytes: a small compressed answer that expands past it is no
// response.
TEST_F(SoupHttpClientTest, GzipAnswersAreDecodedAndLimitedByTheirDecodedSize) {
  constexpr std::size_t kLimit = SoupHttpClient::kMaxBodyBytes;
  struct Case {
    const char* name;
    std::size_t size;  // decoded
    bool delivered;
  };
  const Case cases[] = {
      {"small", 1000, true},
      {"at the limit", kLimit, true},
      {"over the limit", kLimit + 1, false},
  };
  // This server sends the given bytes as they are, over plain HTTP, so the test itself composes
  // the head and the compressed body.
  RawServer server;
  ASSERT_GT(server.port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = gzipOf(c.size, 'z');
    // Content-Length gives the compressed size, so even the case over the limit announces a small
    // answer, and only decoding reveals its real size.
    server.answerWith(okHead("Content-Encoding: gzip\r\nConnection: close\r\n" + withLength(body)) +
                      body);
    HttpRequest request;
    request.url = server.url("/api/gzip");
    auto response = fetch(client_, request);
    ASSERT_EQ(response.has_value(), c.delivered);
    if (response) {
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, std::string(c.size, 'z'));
    }
  }
}

// Answers of a service that fails half-way, or of something that is no HTTP
// service at all: each is no response, nothing of it is kept (its cookie is
// not sent back), and the next request gets its answer as usual.
TEST_F(SoupHttpClientTest, ABrokenAnswerIsNoResponseAndTheNextOneIsFine) {
  // Path=/ covers the follow-up request too, so a cookie kept from a broken answer would show up
  // there.
  const std::string cookie = "Set-Cookie: sid=kept; Path=/\r\n";
  // Sixteen times the limit once decoded, yet small on the wire because it is all zero bytes.
  const std::string bomb = gzipOf(16 * SoupHttpClient::kMaxBodyBytes);
  std::string manyHeaders;
  // Each line is about a kilobyte: "X-Dolgu-0" makes 8 + 1 + 2 + 1000 + 2 = 1013 bytes. The loop
  // ends after 1034 lines, just past 1 MiB. The running number keeps the names distinct.
  for (int i = 0; manyHeaders.size() < 1024 * 1024; ++i)
    manyHeaders += "X-Dolgu-" + std::to_string(i) + ": " + std::string(1000, 'd') + "\r\n";
  // A fatal TLS alert: how a TLS-only server answers plain HTTP.
  static constexpr char kTlsAlert[] = "\x15\x03\x01\x00\x02\x02\x46";
  char bombLength[32];
  // Chunk sizes are written in hexadecimal, hence %zx; the buffer has ample room for the 16 digits
  // of a 64-bit size.
  g_snprintf(bombLength, sizeof bombLength, "%zx", bomb.size());
  struct Case {
    const char* name;
    std::string answer;
    // What the library may deliver instead of no response, where it cannot
    // tell the fault from a complete answer.
    std::optional<std::string> tolerated = std::nullopt;
  };
  // The truncated bodies fall short of what they declare: 9 bytes arrive where Content-Length says
  // 100, and 9 where the chunk size 10, in hexadecimal, says 16. The last three cases send the
  // same compressed data under each way of marking a body's end: by length, by chunks and by
  // closing the connection.
  const Case cases[] = {
      {"closed before the declared length",
       okHead(cookie + "Content-Length: 100\r\n") + "{\"yarim\":"},
      {"chunked, closed inside a chunk",
       okHead(cookie + "Transfer-Encoding: chunked\r\n") + "10\r\n{\"yarim\":"},
      // libsoup 3.2 takes a close right after a complete chunk for the end of
      // the body (later versions refuse it): the chunks sent so far, at most.
      {"chunked, closed before the last chunk",
       okHead(cookie + "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n", "{}"},
      {"closed without a word", ""},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n\r\n"},
      {"a TLS alert", std::string(kTlsAlert, sizeof kTlsAlert - 1)},
      {"a megabyte of headers", okHead(cookie + manyHeaders + "Content-Length: 2\r\n") + "{}"},
      {"gzip expanding far past the limit",
       okHead(cookie + "Content-Encoding: gzip\r\n" + withLength(bomb)) + bomb},
      {"gzip expanding far past the limit, chunked",
       okHead(cookie + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") + bombLength +
           "\r\n" + bomb + "\r\n0\r\n\r\n"},
      {"gzip expanding far past the limit, until the connection closes",
       okHead(cookie + "Content-Encoding: gzip\r\nConnection: close\r\n") + bomb},
  };
  const std::string fine = R"({"iyi":true})";
  RawServer server;
  ASSERT_GT(server.port(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest broken;
    broken.url = server.url("/api/bozuk");
    server.answerWith(c.answer);
    // No response passes straight through. A response is accepted only for a case with a tolerated
    // body, and must then match it exactly.
    if (auto response = fetch(client_, broken)) {
      ASSERT_TRUE(c.tolerated) << "answered " << response->status;
      EXPECT_EQ(response->body, c.tolerated);
    }

    // Uses the same client and the same server, so anything left over from the broken answer would
    // affect this request.
    HttpRequest next;
    next.url = server.url("/api/saglam");
    server.answerWith(okHead("Connection: close\r\n" + withLength(fine)) + fine);
    auto response = fetch(client_, next);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, fine);
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_FALSE(server.requests().empty());
    const std::string& head = server.requests().back();
    // rfind from position 0 tests for a prefix. The space after the path makes sure the whole
    // target matches, and that this is the follow-up request, not the broken one.
    EXPECT_EQ(head.rfind("GET /api/saglam ", 0), 0u) << head;
    // Header names ignore case, so the head is lower-cased before the search. The leading CRLF
    // ties the match to the start of a line.
    GUnique<char> lower(g_ascii_strdown(head.c_str(), -1));
    EXPECT_EQ(std::string(lower.get()).find("\r\ncookie:"), std::string::npos) << head;
  }
}

TEST_F(SoupHttpClientTest, AMalformedRequestEndsLaterWithNoResponse) {
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    Headers headers;
  };
  // The strings with a NUL are built with an explicit length, since the constructor from a plain C
  // string would stop at the NUL and leave a well-formed URL.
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
      // GLib reads the URL as a C string: it would end at the NUL.
      {"a NUL in the URL", "GET", server_.url("/api/feed/..") + std::string("\0x", 2), {}},
      {"a NUL in the query", "GET", server_.url("/api/feed?sid=1") + std::string("\0", 1), {}},
      {"a tab in the path", "GET", server_.url("/api/feed/\t1"), {}},
      {"a DEL in the path", "GET", server_.url("/api/feed/\x7F"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.url = c.url;
    request.headers = c.headers;
    // fetch() also checks that the failure is not reported from inside send(), so even a request
    // that cannot be sent ends through the main loop.
    EXPECT_FALSE(fetch(client_, request));
  }
  // None of the requests aimed at this server may reach it, not even in a shortened or repaired
  // form.
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(SoupHttpClientTest, AFireAndForgetRequestIsStillSent) {
  server_.route("/logout", [](SoupServerMessage* msg) { reply(msg, 200, "bye"); });
  HttpRequest request = get("/logout");
  request.method = "POST";
  request.body = R"({"token":"t"})";
  // The empty callback means nobody is told of the answer; the client has to send the request all
  // the same and not call the empty function.
  client_.send(request, {});
  // With no callback to wait for, arrival at the server is the only sign that the request went
  // out.
  ASSERT_TRUE(runMainLoopUntil([&] { return !server_.seen().empty(); }));
  EXPECT_EQ(server_.seen().back().body, *request.body);
}

}  // namespace
}  // namespace brevalo::gtk
