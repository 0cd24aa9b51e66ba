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
  // Whether pages are drawn through the engine's accelerated compositing
  // (GL). Off where GL would be drawn by the CPU anyway (see
  // rendersInSoftware): there compositing costs seconds of CPU for every
  // page that animates, even a scrollbar fading out.
  bool compositing = true;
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

  // Whether OpenGL on this machine is drawn by the CPU: no GPU render node
  // in `driDirectory` ("/dev/dri"), or Mesa told to render in software.
  // Unset variables or an unreadable directory count as a GPU, as the
  // engine assumes.
  static bool rendersInSoftware(const std::function<const char*(const char*)>& getenv,
                                const std::string& driDirectory);

  bool compositing() const { return compositing_; }
  // A page finished loading in one of the views. The first one starts
  // spell-checking, once the loop is idle: loading the dictionaries takes
  // a few hundred milliseconds of the main loop (Turkish is 9 MB), which
  // would otherwise delay the first page.
  void pageLoaded() const;
  // Spell-checking has been set up (or there is nothing to set up).
  bool spellCheckingStarted() const { return spellingStarted_; }

 private:
  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self);
  void useSpellChecking() const;

  std::vector<std::string> spellingLanguages_;
  bool compositing_;
  mutable bool spellingStarted_ = false;
  mutable guint spellingSource_ = 0;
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
// Every read asks the engine. The engine gets cookies from pages' scripts,
// from responses and from its own manager, and its "changed" signal comes
// over another channel than its answers, in no order with them or with the
// page that set the cookie; a list kept between reads could hide a cookie the
// service has already replaced, and the next request would carry the old one.
class WebCookieStore : public CookieStore {
 public:
  explicit WebCookieStore(WebKitCookieManager* manager);
  WebCookieStore(const WebCookieStore&) = delete;
  WebCookieStore& operator=(const WebCookieStore&) = delete;
  ~WebCookieStore() override = default;

  void getAll(std::function<void(std::vector<Cookie>)> done) override;
  void set(const Cookie& cookie, std::function<void()> done) override;

 private:
  GRef<WebKitCookieManager> manager_;
};

}  // namespace brevalo::gtk
