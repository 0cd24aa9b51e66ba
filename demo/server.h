#pragma once

// The HTTPS listener: turns each libsoup message into a Request, logs it,
// applies a forced answer or runs its route, and holds back ("hangs")
// requests a test asked to leave unanswered.

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "routes.h"
#include "state.h"

namespace demo {

class DemoServer {
 public:
  explicit DemoServer(State& state);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Listens on 127.0.0.1 (port 0 = any free port).
  bool listen(const std::string& certFile, const std::string& keyFile, int port,
              std::string& error);
  int port() const { return port_; }
  const std::string& origin() const { return context_.origin; }

 private:
  struct Held {
    brevalo::gtk::GRef<SoupServerMessage> message;
    Request request;
    std::string overridePath;
  };

  static void onRequest(SoupServer* server, SoupServerMessage* message, const char* path,
                        GHashTable* query, gpointer self);
  static void onAborted(SoupServer* server, SoupServerMessage* message, gpointer self);
  void handle(SoupServerMessage* message);
  Response run(std::span<const Route> routes, Request request);
  void answer(SoupServerMessage* message, const Response& response);
  void releaseHeld();
  // A body still coming (Response::laterPieces), until it ends, is cut off
  // or the client goes away.
  struct Streamed {
    DemoServer* server;
    brevalo::gtk::GRef<SoupServerMessage> message;
    std::vector<std::string> pieces;
    std::size_t next = 0;
    int intervalMs = 0;
    bool cutOff = false;
    brevalo::gtk::GUnique<GSource> timer;
  };
  void startStream(SoupServerMessage* message, const Response& response);
  static gboolean onPieceDue(gpointer streamed);

  State& state_;
  Context context_;
  brevalo::gtk::GRef<SoupServer> server_;
  int port_ = 0;
  std::vector<std::unique_ptr<Held>> held_;
  std::vector<std::unique_ptr<Streamed>> streamed_;
};

}  // namespace demo
