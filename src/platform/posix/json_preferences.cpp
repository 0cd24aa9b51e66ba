/*
 * Lookups are answered from an in-memory JSON object, which the constructor fills from disk and
 * each write puts out whole. One successful save therefore also covers earlier deferred changes
 * and earlier failed writes, and clears both flags. Unusable contents are moved aside by
 * `keepAside`; while that fails, `save` retries it first and writes nothing. The helpers hand
 * failures back through return values and errno, and the class decides what to log.
 */
#include "platform/posix/json_preferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "common/json_text.h"

namespace brevalo {
namespace {

constexpr const char* kFileName = "preferences.json";
constexpr const char* kTempPattern = ".preferences.json.XXXXXX";
constexpr int kMaxAsideSuffix = 1000;

std::string errnoText(int err) { return std::strerror(err); }

// Closes the descriptor it holds when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    // Forgetting the number first keeps the destructor from closing it again, when it may already
    // belong to another file.
    int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // One call may take only part of the text, so the loop goes on from where it stopped; a call
    // interrupted by a signal (EINTR) is simply repeated.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Reads the whole file; nothing when it cannot be opened or read (`err` says why).
std::optional<std::string> readAll(const std::filesystem::path& path, int& err) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    err = errno;
    return std::nullopt;
  }
  std::string text;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
  }
  return text;
}

// Moves `from` to `to` unless `to` already exists (EEXIST then).
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Other errors, EEXIST among them, reach the caller in errno; only a missing feature leads to
  // the fallback.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace rename: a hard link also refuses an
  // existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Creates each missing directory of `dir`, private to the user.
bool makeDirectories(const std::filesystem::path& dir, std::string& error) {
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // A level that exists is fine: for /home/u/.config/brevalo, "/" and "/home" normally answer
    // EEXIST and the walk goes on to the missing ones.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + prefix.string() + ": " + errnoText(errno);
      return false;
    }
  }
  return true;
}

std::string passwordDatabaseHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit. `entry` will point into this buffer, so the home is
  // copied into the returned string before the buffer goes.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return {};
  return found->pw_dir;
}

}  // namespace

// `file_` is built from the member `directory_`, since the parameter has been moved from; this
// relies on `directory_` being declared first.
JsonPreferences::JsonPreferences(std::filesystem::path directory, TimeSource now, SystemLog* log)
    : directory_(std::move(directory)),
      file_(directory_ / kFileName),
      now_(std::move(now)),
      log_(log) {
  // Set before `load`, which may need the time to name a damaged file.
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
  load();
}

// `log_` is not owned and must still be alive here, because a failed last write is reported to it.
JsonPreferences::~JsonPreferences() { flush(); }

std::filesystem::path JsonPreferences::defaultDirectory(
    const std::function<const char*(const char*)>& getenv) {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "brevalo";
  const char* homeVar = getenv("HOME");
  std::string home = homeVar && homeVar[0] == '/' ? homeVar : passwordDatabaseHome();
  return std::filesystem::path(home) / ".config" / "brevalo";
}

std::string JsonPreferences::asideStamp(std::chrono::system_clock::time_point at) {
  std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm utc{};
  char text[32] = "";
  if (::gmtime_r(&t, &utc)) std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::optional<Json> JsonPreferences::get(const std::string& key) const {
  try {
    auto it = document_.find(key);
    if (it == document_.end()) return std::nullopt;
    return *it;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void JsonPreferences::set(const std::string& key, Json value) {
  try {
    // A discarded value is not valid JSON; written out, it would spoil the whole document for the
    // next load.
    if (value.is_discarded()) {
      report("Ignoring an unusable value for preference \"" + key + "\"");
      return;
    }
    auto it = document_.find(key);
    if (!unsaved_ && it != document_.end() && *it == value) return;
    document_[key] = std::move(value);
    save();
  } catch (const std::exception& e) {
    report("Could not store preference \"" + key + "\": " + e.what());
  }
}

void JsonPreferences::setDeferred(const std::string& key, Json value) {
  try {
    if (value.is_discarded()) {
      report("Ignoring an unusable value for preference \"" + key + "\"");
      return;
    }
    auto it = document_.find(key);
    if (it != document_.end() && *it == value) return;
    document_[key] = std::move(value);
    // The flag is not tied to a key: many deferred changes, such as the sizes sent during a
    // resize, end in one write.
    deferred_ = true;
  } catch (const std::exception& e) {
    report("Could not store preference \"" + key + "\": " + e.what());
  }
}

void JsonPreferences::flush() {
  try {
    if (deferred_ || unsaved_) save();
  } catch (const std::exception& e) {
    report(std::string("Could not save preferences: ") + e.what());
  }
}

void JsonPreferences::remove(const std::string& key) {
  try {
    // erase counts the removed entries: 0 means the key was absent, and then a write is only
    // worthwhile to catch up after a failed one.
    if (document_.erase(key) == 0 && !unsaved_) return;
    save();
  } catch (const std::exception& e) {
    report("Could not remove preference \"" + key + "\": " + e.what());
  }
}

void JsonPreferences::load() {
  try {
    int err = 0;
    std::optional<std::string> text = readAll(file_, err);
    if (!text) {
      // No file, or no directory to hold one: a first start.
      if (err == ENOENT || err == ENOTDIR) return;
      keepAside("cannot be read (" + errnoText(err) + ")");
      return;
    }
    Json parsed = parseJson(*text);
    if (parsed.is_discarded()) {
      keepAside("is not valid JSON");
    } else if (!parsed.is_object()) {
      keepAside("does not hold a JSON object");
    } else {
      // `document_` is replaced only by an object; lookups and assignments by key depend on that.
      document_ = std::move(parsed);
    }
  } catch (const std::exception& e) {
    keepAside(std::string("could not be loaded (") + e.what() + ")");
  }
}

void JsonPreferences::keepAside(const std::string& why) {
  const std::string base = file_.string() + ".broken-" + asideStamp(now_());
  for (int n = 0; n <= kMaxAsideSuffix; ++n) {
    // Tries the plain name, then .1 up to .1000: two files moved aside in the same second end in
    // 20261216T065000Z and 20261216T065000Z.1.
    std::filesystem::path target = n == 0 ? base : base + "." + std::to_string(n);
    if (renameNoReplace(file_, target)) {
      damagedInPlace_ = false;
      report("Preferences file " + file_.string() + " " + why + "; kept it as " + target.string() +
             " and left its contents unused");
      return;
    }
    if (errno == ENOENT || errno == ENOTDIR) {  // gone meanwhile: nothing left to protect
      damagedInPlace_ = false;
      return;
    }
    if (errno != EEXIST) {
      damagedInPlace_ = true;
      report("Preferences file " + file_.string() + " " + why + " and could not be moved aside (" +
             errnoText(errno) + "); using empty preferences and leaving the file alone");
      return;
    }
  }
  damagedInPlace_ = true;
  report("Preferences file " + file_.string() + " " + why +
         " and every kept-aside name is taken; leaving the file alone");
}

void JsonPreferences::save() {
  // Writing now would rename the new document over the damaged file, so that file is moved aside
  // first; if this fails again, the change stays in memory and `unsaved_` makes later calls try
  // again.
  if (damagedInPlace_) {
    keepAside("is damaged");
    if (damagedInPlace_) {
      unsaved_ = true;
      return;
    }
  }
  std::string error;
  if (writeDocument(error)) {
    unsaved_ = false;
    deferred_ = false;
  } else {
    unsaved_ = true;
    report("Could not save preferences to " + file_.string() + ": " + error);
  }
}

bool JsonPreferences::writeDocument(std::string& error) {
  // Invalid UTF-8 in a text value becomes U+FFFD so the file stays valid JSON.
  std::string text = document_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";

  // In the same directory as the target, so that the rename stays within one file system and
  // replaces the file in one step.
  std::string temp = (directory_ / kTempPattern).string();
  int raw = ::mkostemp(temp.data(), O_CLOEXEC);
  if (raw < 0 && errno == ENOENT) {
    if (!makeDirectories(directory_, error)) return false;
    // mkostemp fills in the X's in place, so the pattern is built afresh for the second try.
    temp = (directory_ / kTempPattern).string();
    raw = ::mkostemp(temp.data(), O_CLOEXEC);
  }
  if (raw < 0) {
    error = "cannot create a temporary file in " + directory_.string() + ": " + errnoText(errno);
    return false;
  }
  Fd fd(raw);
  auto fail = [&](const std::string& what) {
    // errno is read before close and unlink can change it.
    error = what + ": " + errnoText(errno);
    fd.close();
    ::unlink(temp.c_str());
    return false;
  };
  if (!writeAll(fd.get(), text)) return fail("cannot write " + temp);
  // The data goes to disk before the rename; otherwise a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail("cannot flush " + temp);
  if (!fd.close()) return fail("cannot close " + temp);
  if (::rename(temp.c_str(), file_.c_str()) != 0) return fail("cannot replace " + file_.string());

  // The rename itself is only durable once the directory is flushed.
  Fd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || ::fsync(dir.get()) != 0) {
    // The new document is already in place here, but returning false sets `unsaved_`, so the next
    // change or flush writes it again.
    error = "cannot flush " + directory_.string() + ": " + errnoText(errno);
    return false;
  }
  return true;
}

void JsonPreferences::report(const std::string& text) {
  // Also called from catch blocks and during destruction, so an exception must not leave it.
  try {
    if (log_) {
      log_->line(text);
    } else {
      std::string line = "brevalo: " + text + "\n";
      writeAll(STDERR_FILENO, line);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace brevalo
