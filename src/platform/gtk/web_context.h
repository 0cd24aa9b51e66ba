#pragma once

#include <webkit2/webkit2.h>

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
};

class WebContext {
 public:
  // Downloads of both views ask `events` where to save.
  WebContext(const WebContextOptions& options, WebEvents& events);
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;
  ~WebContext();

  WebKitWebContext* get() const { return context_.get(); }
  WebKitCookieManager* cookieManager() const;

  static std::string dataDirectory();
  static std::string cacheDirectory();

 private:
  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self);

  GRef<WebKitWebsiteDataManager> data_;
  GRef<WebKitWebContext> context_;
  WebEvents& events_;
};

// The cookie store of the shared website data. Every answer comes from the
// engine asynchronously, on the main loop.
class WebCookieStore : public CookieStore {
 public:
  explicit WebCookieStore(WebKitCookieManager* manager) : manager_(retainGRef(manager)) {}
  void getAll(std::function<void(std::vector<Cookie>)> done) override;
  void set(const Cookie& cookie, std::function<void()> done) override;

 private:
  GRef<WebKitCookieManager> manager_;
};

}  // namespace brevalo::gtk
