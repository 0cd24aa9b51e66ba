/*
 * Holds the demo's records in memory and mirrors sessions, tokens, disabled accounts and push
 * bindings in one JSON file. load() fills the containers from that file, and each method here that
 * changes one of those four afterwards calls save(), which rewrites the whole document. Sign-in
 * codes, the request log, overrides, faults, held counts and logouts are never written, so a
 * restart loses them. Ids, codes, token values and removal secrets come from randomText() and
 * later serve as the lookup keys.
 */
#include "state.h"

#include <glib.h>

#include <algorithm>
#include <random>
#include <utility>

#include "gobject_ptr.h"

namespace demo {

using brevalo::gtk::adoptGUnique;
using brevalo::gtk::GOut;

namespace {

nlohmann::json sessionJson(const WebSession& s) {
  return {{"id", s.id}, {"account", s.account}, {"service", s.service}, {"sid", s.sid}};
}

// Used for the file and for tokensJson(), so a renamed key changes both, and load() must read the
// same name.
nlohmann::json tokenJson(const Token& t) {
  return {{"token", t.value},
          {"service", t.service},
          {"account", t.account},
          {"workspace", t.workspace},
          {"installation_id", t.installationId},
          {"created", t.created},
          {"revoked", t.revoked}};
}

nlohmann::json bindingJson(const PushBinding& b) {
  return {{"token", b.token},
          {"platform", b.platform},
          {"service", b.service},
          {"workspace", b.workspace},
          {"environment", b.environment},
          {"installation_id", b.installationId},
          {"session_token", b.sessionToken},
          {"account", b.account},
          {"auth", b.auth},
          {"removal_secret", b.secret},
          {"created", b.created},
          {"removed", b.removed}};
}

// Turns an absent member into empty text, which lets load() recognise an unusable entry by its
// empty key field.
std::string text(const nlohmann::json& object, const char* key) {
  return textMember(object, key).value_or("");
}

// The values are matched to the fields of PushBinding by position. Nearly all are strings, so a
// reordered struct would still compile and mix them up. The is_object() test comes first because
// value() throws on anything but an object.
PushBinding bindingFromJson(const nlohmann::json& b) {
  return {text(b, "token"),         text(b, "platform"),
          text(b, "service"),       text(b, "workspace"),
          text(b, "environment"),   text(b, "installation_id"),
          text(b, "session_token"), text(b, "account"),
          text(b, "auth"),          text(b, "removal_secret"),
          text(b, "created"),       b.is_object() && b.value("removed", false)};
}

}  // namespace

// The rounding gives 43 characters for 32 bytes: (256 + 5) / 6. For 24 bytes it gives 32, for 48
// bytes 64.
std::string randomText(std::size_t bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device device;
  std::string out;
  // Six bits per character: round up so that at least `bytes` of entropy go in.
  const std::size_t length = (bytes * 8 + 5) / 6;
  // 64 divides the range of the device evenly, so each character is equally likely, and the index
  // never reaches the terminating NUL.
  for (std::size_t i = 0; i < length; ++i) out.push_back(kAlphabet[device() % 64]);
  return out;
}

std::string nowIso8601() {
  auto now = adoptGUnique(g_date_time_new_now_utc());
  auto formatted = adoptGUnique(g_date_time_format_iso8601(now.get()));
  return formatted ? formatted.get() : "";
}

State::State(std::string file) : file_(std::move(file)) {}

bool State::load(std::string& error) {
  // No file name or no file yet is a normal first start: success with nothing loaded.
  if (file_.empty() || !g_file_test(file_.c_str(), G_FILE_TEST_EXISTS)) return true;
  GOut<char> contents;
  gsize length = 0;
  GOut<GError> failure;
  if (!g_file_get_contents(file_.c_str(), contents.out(), &length, failure.out())) {
    error = failure->message;
    return false;
  }
  // The last argument turns off exceptions, so malformed text yields a discarded value, tested
  // next.
  const auto doc = nlohmann::json::parse(std::string_view(contents.get(), length), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "not a JSON object: " + file_;
    return false;
  }
  for (const auto& s : doc.value("sessions", nlohmann::json::array())) {
    WebSession session{text(s, "id"), text(s, "account"), text(s, "service"), text(s, "sid")};
    if (!session.id.empty()) sessions_[session.id] = std::move(session);
  }
  for (const auto& t : doc.value("tokens", nlohmann::json::array())) {
    Token token{text(t, "token"),
                text(t, "service"),
                text(t, "account"),
                text(t, "workspace"),
                text(t, "installation_id"),
                text(t, "created"),
                t.is_object() && t.value("revoked", false)};
    if (!token.value.empty()) tokens_.push_back(std::move(token));
  }
  for (const auto& d : doc.value("disabled", nlohmann::json::array())) {
    if (d.is_string()) disabled_.insert(d.get<std::string>());
  }
  for (const auto& b : doc.value("devices", nlohmann::json::array())) {
    auto binding = bindingFromJson(b);
    // The secret, not the device token, is required, since activeBinding() finds a binding by
    // nothing else.
    if (!binding.secret.empty()) bindings_.push_back(std::move(binding));
  }
  return true;
}

// A failed write is only reported on stderr; the change stays in memory and goes out with the next
// save that succeeds.
void State::save() const {
  if (file_.empty()) return;
  nlohmann::json doc = {{"sessions", nlohmann::json::array()},
                        {"tokens", nlohmann::json::array()},
                        {"disabled", disabled_},
                        {"devices", bindingsJson(*this)}};
  for (const auto& [id, s] : sessions_) doc["sessions"].push_back(sessionJson(s));
  for (const auto& t : tokens_) doc["tokens"].push_back(tokenJson(t));
  const auto textDoc = dumpJson(doc, 2);
  GOut<GError> failure;
  // Written to a temporary file and renamed, so a crash never leaves half a file.
  if (!g_file_set_contents(file_.c_str(), textDoc.c_str(), static_cast<gssize>(textDoc.size()),
                           failure.out())) {
    g_printerr("demo: cannot write %s: %s\n", file_.c_str(), failure->message);
  }
}

const WebSession& State::openSession(std::string account, std::string service, std::string sid) {
  WebSession session{randomText(32), std::move(account), std::move(service), std::move(sid)};
  // The slot is taken while session.id still holds its text; the move below empties it. The
  // returned reference points into the map and lasts until the session is erased.
  auto& stored = sessions_[session.id];
  stored = std::move(session);
  save();
  return stored;
}

const WebSession* State::session(const std::string& id) const {
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

void State::closeSession(const std::string& id) {
  if (sessions_.erase(id) > 0) save();
}

void State::clearSessions() {
  sessions_.clear();
  codes_.clear();
  save();
}

std::string State::issueCode(SignInCode code) {
  auto value = randomText(24);
  codes_[value] = std::move(code);
  return value;
}

std::optional<SignInCode> State::takeCode(const std::string& code) {
  const auto it = codes_.find(code);
  if (it == codes_.end()) return std::nullopt;
  // Moved out before the erase destroys the entry; a second call with the same code then finds
  // nothing.
  auto taken = std::move(it->second);
  codes_.erase(it);
  return taken;
}

// Overwrites any value and creation time the caller set. The returned reference points into a
// vector, so issuing another token can invalidate it.
const Token& State::issueToken(Token token) {
  token.value = randomText(48);
  token.created = nowIso8601();
  tokens_.push_back(std::move(token));
  save();
  return tokens_.back();
}

// Finds revoked tokens too, so callers must check `revoked` themselves.
Token* State::findToken(const std::string& value) {
  const auto it = std::ranges::find(tokens_, value, &Token::value);
  return it == tokens_.end() ? nullptr : &*it;
}

// Needs a reference into tokens_, as findToken() gives; marking a copy would save nothing new.
void State::revoke(Token& token) {
  token.revoked = true;
  save();
}

const PushBinding& State::addBinding(PushBinding binding) {
  binding.secret = randomText(32);
  binding.created = nowIso8601();
  binding.removed = false;
  bindings_.push_back(std::move(binding));
  save();
  return bindings_.back();
}

PushBinding* State::activeBinding(const std::string& secret) {
  const auto it = std::ranges::find_if(
      bindings_, [&](const PushBinding& b) { return !b.removed && b.secret == secret; });
  return it == bindings_.end() ? nullptr : &*it;
}

// The binding stays in the list, marked, so bindingsJson() still shows it while activeBinding()
// skips it.
void State::removeBinding(PushBinding& binding) {
  binding.removed = true;
  save();
}

void State::setEnabled(const std::string& account, bool enabled) {
  if (enabled) {
    disabled_.erase(account);
  } else {
    disabled_.insert(account);
  }
  save();
}

void State::record(nlohmann::json entry) {
  // Numbering starts at 1 and starts over after clearLog().
  entry["seq"] = log_.size() + 1;
  log_.push_back(std::move(entry));
}

void State::reset() {
  sessions_.clear();
  codes_.clear();
  tokens_.clear();
  disabled_.clear();
  bindings_.clear();
  feeds_.reset();
  overrides_.clear();
  releases_.assign(1, "");
  faults_ = Faults{};
  // Requests still held will each report -1 later, so heldNow_ is kept: clearing it with two held
  // would end at -2. The peak restarts from the current count.
  mostHeld_ = heldNow_;
  logouts_ = nlohmann::json::array();
  clearLog();
  save();
}

// `change` is added to the count: +1, +1, -1 leaves now at 1 and most at 2.
void State::noteHeld(const std::string& path, int change) {
  auto& now = heldNow_[path];
  now += change;
  auto& most = mostHeld_[path];
  most = std::max(most, now);
}

nlohmann::json State::heldJson() const { return {{"now", heldNow_}, {"most", mostHeld_}}; }

void State::recordLogout(const Token& token, bool wasRevoked) {
  logouts_.push_back({{"token", token.value},
                      {"service", token.service},
                      {"account", token.account},
                      {"time", nowIso8601()},
                      {"was_revoked", wasRevoked}});
}

nlohmann::json tokensJson(const State& state) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& t : state.tokens()) list.push_back(tokenJson(t));
  return list;
}

// save() writes this list as "devices", so filtering it here would also drop bindings from the
// file.
nlohmann::json bindingsJson(const State& state) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& b : state.bindings()) list.push_back(bindingJson(b));
  return list;
}

}  // namespace demo
