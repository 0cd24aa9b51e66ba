#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/web_events.h"
#include "platform/web_view.h"

namespace brevalo::gtk {

// The one web engine context both web views share: persistent website data
// under $XDG_DATA_HOME/brevalo/web (cookies in cookies.sqlite there), its
// cache under $XDG_CACHE_HOME/brevalo/web, and the web process sandbox on.
struct WebContextOptions {
  // Mounted read-only into the sandbox so local pages can load from it; it
  // must be known before the first web process starts.
  std::string readableDirectory;
  // One more certificate trusted for `trustedHost` only (the demo service's);
  // empty path = none.
  std::string extraCertificate;
  std::string trustedHost;
  // The script message names the pages may post to (the views' own lists
  // are enforced on our side).
  std::vector<std::string> messageHandlers;
  // The languages text fields are spell-checked in, as the spell checker's
  // dictionaries name them ("tr_TR"); none leaves spell-checking off.
  std::vector<std::string> spellingLanguages;
};

// Where the spell checker's (hunspell) dictionaries are installed.
inline const std::vector<std::string> kDictionaryDirectories{
    "/usr/share/hunspell", "/usr/share/myspell/dicts", "/usr/share/myspell"};

class WebCookieStore;

class WebContext {
 public:
  // Downloads of both views ask `events` where to save, and tell it how
  // they ended.
  WebContext(const WebContextOptions& options, WebEvents& events);
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;
  ~WebContext();

  WebKitWebContext* get() const { return context_.get(); }
  WebKitCookieManager* cookieManager() const;
  // The one cookie store of this context's website data.
  WebCookieStore& cookies() const { return *cookies_; }

  static std::string dataDirectory();
  // The names of the dictionaries ("tr_TR") in `directories`.
  static std::vector<std::string> installedDictionaries(
      const std::vector<std::string>& directories);
  static std::string cacheDirectory();

 private:
  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self);
  void useSpellChecking(const std::vector<std::string>& languages);

  GRef<WebKitWebsiteDataManager> data_;
  GRef<WebKitWebContext> context_;
  std::unique_ptr<WebCookieStore> cookies_;
  WebEvents& events_;
  // Downloads outliving the context tell nobody of their end.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The cookie store of the shared website data. Every answer comes
// asynchronously, on the main loop.
//
// The feed is polled with the session's cookies every few seconds, and
// asking the engine is a round trip to its network process each time. So the
// list read last is kept and answered again while it can still be what the
// engine holds: until the engine reports a change ("changed"), a page load of
// either view begins, moves on or ends (forget(); the views call it before
// anyone hears of the load, so a sign-in's cookies are read fresh), a cookie
// is set here, one of the kept cookies expires, or kMaxAgeMicroseconds (30 s)
// pass.
class WebCookieStore : public CookieStore {
 public:
  static constexpr std::int64_t kMaxAgeMicroseconds = 30'000'000;

  explicit WebCookieStore(WebKitCookieManager* manager);
  WebCookieStore(const WebCookieStore&) = delete;
  WebCookieStore& operator=(const WebCookieStore&) = delete;
  ~WebCookieStore() override;

  void getAll(std::function<void(std::vector<Cookie>)> done) override;
  void set(const Cookie& cookie, std::function<void()> done) override;
  // Drops the kept list: the next read asks the engine.
  void forget();

 private:
  static void onChanged(WebKitCookieManager*, gpointer self);

  GRef<WebKitCookieManager> manager_;
  std::optional<std::vector<Cookie>> kept_;
  std::int64_t keptAt_ = 0;  // monotonic microseconds
  // Moves with every forget(): a read the engine answers after a change
  // does not become the kept list.
  std::uint64_t changes_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace brevalo::gtk
