#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brevalo {

using Json = nlohmann::json;

// The user's preferences store: typed values (text, integer, boolean, map,
// list) by key. `get` always sees the latest value set, however it was set.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<Json> get(const std::string& key) const = 0;
  // Durable when they return. Setting the value a key already holds writes
  // nothing.
  virtual void set(const std::string& key, Json value) = 0;
  virtual void remove(const std::string& key) = 0;
  // For values whose latest change may be lost in a crash: kept at once for
  // `get`, written to disk with the next write of any other change, or at
  // the latest by `flush`.
  virtual void setDeferred(const std::string& key, Json value) = 0;
  // Writes what `setDeferred` kept and is not on disk yet; nothing when
  // everything is.
  virtual void flush() = 0;

  // The text under `key`, or nothing when it is absent or not text.
  std::optional<std::string> getString(const std::string& key) const {
    auto v = get(key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  }
};

}  // namespace brevalo
