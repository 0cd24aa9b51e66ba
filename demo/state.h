#pragma once

// Everything the demo remembers: web sessions, one-time sign-in codes,
// long-lived session tokens, disabled accounts, push device bindings, the
// pending notification items, the request log and the answers a test has
// forced. Tokens, sessions, disabled accounts and push bindings can be kept
// in a file so that a restarted demo still knows them.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "faults.h"
#include "feed_store.h"
#include "http.h"

namespace demo {

struct WebSession {
  std::string id;
  std::string account;  // account key
  std::string service;  // for customers: the service they signed in to
  std::string sid;      // for table-service staff: the id their pages carry
};

struct SignInCode {
  std::string account;
  std::string service;
  std::string sid;
  std::string workspace;  // path the code leads to
};

struct Token {
  std::string value;
  std::string service;
  std::string account;
  std::string workspace;  // path; the origin is added when answering
  std::string installationId;
  std::string created;
  bool revoked = false;
};

// A device bound for push notifications; the secret lets it be removed again.
struct PushBinding {
  std::string token;
  std::string platform;
  std::string service;
  std::string workspace;
  std::string environment;
  std::string installationId;
  std::string sessionToken;
  std::string account;  // account key the binding was made for
  std::string auth;     // "cookie" or "session_token": what proved the account
  std::string secret;
  std::string created;
  bool removed = false;
};

// A forced answer for one path, set by a test.
struct Override {
  std::string path;
  std::optional<std::string> method;
  int status = 200;
  std::string body;
  std::string contentType;
  std::string location;
  Pairs headers;
  bool hang = false;
  int remaining = -1;  // requests left; -1 = until cleared
};

// A random text of URL- and cookie-safe characters carrying `bytes` of entropy.
std::string randomText(std::size_t bytes);
std::string nowIso8601();

class State {
 public:
  explicit State(std::string file);  // empty: nothing is kept on disk

  // Reads the file when it exists; false (with a reason) when it is unreadable.
  bool load(std::string& error);

  const WebSession& openSession(std::string account, std::string service, std::string sid);
  const WebSession* session(const std::string& id) const;
  void closeSession(const std::string& id);
  void clearSessions();

  std::string issueCode(SignInCode code);
  std::optional<SignInCode> takeCode(const std::string& code);

  const Token& issueToken(Token token);
  Token* findToken(const std::string& value);
  void revoke(Token& token);
  const std::vector<Token>& tokens() const { return tokens_; }

  // Stores the binding with a new removal secret.
  const PushBinding& addBinding(PushBinding binding);
  // The binding this secret removes, while it is still active.
  PushBinding* activeBinding(const std::string& secret);
  void removeBinding(PushBinding& binding);
  const std::vector<PushBinding>& bindings() const { return bindings_; }

  FeedStore& feeds() { return feeds_; }

  bool enabled(const std::string& account) const { return !disabled_.contains(account); }
  void setEnabled(const std::string& account, bool enabled);

  void record(nlohmann::json entry);
  const nlohmann::json& requestLog() const { return log_; }
  void clearLog() { log_ = nlohmann::json::array(); }

  std::vector<Override>& overrides() { return overrides_; }
  // Paths whose held ("hang") requests a test has let go; "" stands for all.
  std::vector<std::string>& releases() { return releases_; }

  Faults& faults() { return faults_; }
  // Requests held unanswered, by path: how many now, and the most at once.
  void noteHeld(const std::string& path, int change);
  nlohmann::json heldJson() const;

  // Every logout the service received for a token it knows, in order.
  void recordLogout(const Token& token, bool wasRevoked);
  const nlohmann::json& logouts() const { return logouts_; }

  // Forgets everything but the seeded accounts.
  void reset();

 private:
  void save() const;

  std::string file_;
  std::map<std::string, WebSession> sessions_;
  std::map<std::string, SignInCode> codes_;
  std::vector<Token> tokens_;
  std::set<std::string> disabled_;
  std::vector<PushBinding> bindings_;
  FeedStore feeds_;
  nlohmann::json log_ = nlohmann::json::array();
  std::vector<Override> overrides_;
  std::vector<std::string> releases_;
  Faults faults_;
  std::map<std::string, int> heldNow_;
  std::map<std::string, int> mostHeld_;
  nlohmann::json logouts_ = nlohmann::json::array();
};

// The tokens as the control API shows them.
nlohmann::json tokensJson(const State& state);
// The push bindings as the control API shows them.
nlohmann::json bindingsJson(const State& state);

}  // namespace demo
