#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/preferences.h"
#include "platform/system_log.h"

namespace brevalo {

// The preferences store as one JSON object in <directory>/preferences.json.
//
// Every change rewrites the whole document through a temporary file in the
// same directory that is flushed to disk and renamed over the old one, so a
// crash leaves either the previous or the new document, never a torn one.
// Setting a value a key already holds writes nothing. A deferred change
// waits in memory for the next write, `flush` or the store's end.
// A file that cannot be read as a JSON object is renamed aside (never
// overwritten) and the store starts empty. No method throws: failures are
// reported on the log (or stderr) and the in-memory values stay.
class JsonPreferences : public Preferences {
 public:
  using TimeSource = std::function<std::chrono::system_clock::time_point()>;

  // `now` names the kept-aside file of a damaged document (the wall clock
  // when empty); `log` receives problem reports (stderr when null). Loads the
  // file right away.
  explicit JsonPreferences(std::filesystem::path directory, TimeSource now = {},
                           SystemLog* log = nullptr);
  JsonPreferences(const JsonPreferences&) = delete;
  JsonPreferences& operator=(const JsonPreferences&) = delete;
  // Writes a deferred change that is still waiting.
  ~JsonPreferences() override;

  // $XDG_CONFIG_HOME/brevalo when that is set and absolute, otherwise
  // $HOME/.config/brevalo (the password database's home when HOME is unusable).
  static std::filesystem::path defaultDirectory(
      const std::function<const char*(const char*)>& getenv);

  // The compact UTC stamp used in kept-aside names, e.g. 20261216T065000Z.
  static std::string asideStamp(std::chrono::system_clock::time_point at);

  std::optional<Json> get(const std::string& key) const override;
  void set(const std::string& key, Json value) override;
  void remove(const std::string& key) override;
  void setDeferred(const std::string& key, Json value) override;
  void flush() override;

  const std::filesystem::path& file() const { return file_; }

 private:
  void load();
  void keepAside(const std::string& why);
  void save();
  bool writeDocument(std::string& error);
  void report(const std::string& text);

  std::filesystem::path directory_;
  std::filesystem::path file_;
  TimeSource now_;
  SystemLog* log_;
  Json document_ = Json::object();
  // The file lags behind `document_` after a failed write; the next change,
  // even one to an equal value, writes again.
  bool unsaved_ = false;
  // A deferred change is in `document_` and not yet in the file.
  bool deferred_ = false;
  // A damaged file that could not be moved aside; it is not replaced until it
  // has been.
  bool damagedInPlace_ = false;
};

}  // namespace brevalo
