#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brevalo {

// One embedded web view. Loads go through the navigation policy like any
// other navigation; nothing here waits for a page.
class WebView {
 public:
  virtual ~WebView() = default;
  // Loads an absolute URL (default cache policy, 60-second time-out).
  virtual void loadUrl(const std::string& url) = 0;
  // Loads a local file, granting read access to `readAccessDir` and below.
  virtual void loadFile(const std::string& path, const std::string& readAccessDir) = 0;
  // The URL the view shows now, if any.
  virtual std::optional<std::string> currentUrl() const = 0;
  virtual void reload() = 0;
  // Calls the global function `name` (a plain identifier) of the page in the
  // main frame with one argument: the value `jsonArgument` (JSON text) holds.
  // The value reaches the page as data, parsed there, never as script text:
  // no text in it can end the call early, and a "__proto__" key is an
  // ordinary key. Nothing reports back.
  virtual void callFunction(const std::string& name, const std::string& jsonArgument) = 0;
  // Prints the page through the desktop's print dialog, attached to the window.
  virtual void print() = 0;
  virtual void setVisible(bool visible) = 0;
  virtual bool isVisible() const = 0;
  // The page's zoom in percent of its own size; it holds for every page the
  // view shows until it is set again.
  virtual void setZoom(int percent) = 0;
};

// Which requests started by another site carry a cookie.
enum class CookieSameSite {
  none,    // every request, cross-site ones included
  lax,     // cross-site top-level navigations with a safe method (GET) only
  strict,  // same-site requests only
};

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool httpOnly = false;
  std::optional<std::int64_t> expires;  // seconds since the epoch; none = session cookie
  // No restriction unless asked for: the customer cookie must come along
  // when a payment gateway posts back to the service, a cross-site POST that
  // a Lax cookie would miss.
  CookieSameSite sameSite = CookieSameSite::none;
};

// The cookie store of the main web view's website data.
class CookieStore {
 public:
  virtual ~CookieStore() = default;
  // Every cookie of the store, in store order; answers later on the main loop.
  virtual void getAll(std::function<void(std::vector<Cookie>)> done) = 0;
  // Adds or replaces (same name, domain and path); `done` runs on the main loop.
  virtual void set(const Cookie& cookie, std::function<void()> done) = 0;
};

}  // namespace brevalo
