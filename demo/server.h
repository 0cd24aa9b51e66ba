#pragma once

// The HTTPS listener: turns each libsoup message into a Request, logs it,
// applies a fault or a forced answer or runs its route, and holds back
// ("hangs") requests a test asked to leave unanswered. A second port, when
// asked for, answers only the controls, so that they still answer while the
// service's port is down.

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
  // Listens for the controls alone on 127.0.0.1 (port 0 = any free port).
  bool listenControl(int port, std::string& error);
  int port() const { return port_; }
  int controlPort() const { return controlPort_; }
  const std::string& origin() const { return context_.origin; }

 private:
  struct Held {
    brevalo::gtk::GRef<SoupServerMessage> message;
    Request request;
    std::string overridePath;
    // Fires when the client sends anything more or hangs up: a client that
    // gave up on the answer (libsoup notices only when it writes).
    brevalo::gtk::GUnique<GSource> givenUp;
  };

  static void onRequest(SoupServer* server, SoupServerMessage* message, const char* path,
                        GHashTable* query, gpointer self);
  static void onAborted(SoupServer* server, SoupServerMessage* message, gpointer self);
  // Forgets a held request whose client has gone.
  void forgetHeld(SoupServerMessage* message);
  void handle(SoupServerMessage* message, bool controlOnly);
  // Closes or opens the service's port as the faults say, and sets a timer
  // for the moment it comes back up.
  void syncDown();
  static gboolean onDownTimer(gpointer self);
  bool openServicePort(std::string& error);
  // Ends the request's connection abruptly, after `partial` bytes of answer.
  void cut(SoupServerMessage* message, const std::string& partial);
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
  brevalo::gtk::GRef<GTlsCertificate> certificate_;
  brevalo::gtk::GRef<SoupServer> server_;
  brevalo::gtk::GRef<SoupServer> control_;
  int port_ = 0;
  int controlPort_ = 0;
  guint downTimer_ = 0;
  std::vector<std::unique_ptr<Held>> held_;
  std::vector<std::unique_ptr<Streamed>> streamed_;
};

}  // namespace demo
