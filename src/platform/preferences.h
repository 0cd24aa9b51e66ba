#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace brevalo {

using Json = nlohmann::json;

// The user's preferences store: typed values (text, integer, boolean, map,
// list) by key. Writes are durable when `set`/`remove` return.
class Preferences {
 public:
  virtual ~Preferences() = default;
  virtual std::optional<Json> get(const std::string& key) const = 0;
  virtual void set(const std::string& key, Json value) = 0;
  virtual void remove(const std::string& key) = 0;

  // The text under `key`, or nothing when it is absent or not text.
  std::optional<std::string> getString(const std::string& key) const {
    auto v = get(key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  }
};

}  // namespace brevalo
