/*
 * Sets up the WebKit context the pages run in, and translates its cookies and downloads into the
 * program's own types. The constructor fixes storage, sandbox, extensions and certificate;
 * spell-checking waits until a page has loaded. Downloads report through WebEvents, with their
 * state attached to the download object and a weak pointer telling whether the context still
 * exists. Cookie calls are asynchronous: the caller's callback travels through the C interface as
 * a heap object that the completion takes back and frees. Two further functions only inspect the
 * machine, for software rendering and for dictionaries.
 */
#include "platform/gtk/web_context.h"

#include <glib/gstdio.h>

#include <memory>
#include <utility>

#include "platform/gtk/script_messages.h"

namespace brevalo::gtk {

// SoupCookie is a boxed type, not a GObject, so it has its own free function. The specialization
// has to stand before the first GUnique of a SoupCookie.
template <>
struct GDeleter<SoupCookie> {
  void operator()(SoupCookie* p) const { soup_cookie_free(p); }
};

namespace {

// A base of "/data" gives "/data/brevalo/web". GLib allocates the path; the returned string is a
// copy, made before GUnique frees the original.
std::string userDirectory(const char* base) {
  GUnique<char> path(g_build_filename(base, "brevalo", "web", nullptr));
  return path.get();
}

SoupSameSitePolicy soupSameSite(CookieSameSite policy) {
  switch (policy) {
    case CookieSameSite::lax:
      return SOUP_SAME_SITE_POLICY_LAX;
    case CookieSameSite::strict:
      return SOUP_SAME_SITE_POLICY_STRICT;
    // `none` leaves the switch for the return below, so a value outside the enumeration also ends
    // as none. There is no default label, which lets the compiler warn about a new enumerator.
    case CookieSameSite::none:
      break;
  }
  return SOUP_SAME_SITE_POLICY_NONE;
}

CookieSameSite sameSiteFrom(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_LAX:
      return CookieSameSite::lax;
    case SOUP_SAME_SITE_POLICY_STRICT:
      return CookieSameSite::strict;
    case SOUP_SAME_SITE_POLICY_NONE:
      break;
  }
  return CookieSameSite::none;
}

// Copies everything out, so the result does not depend on `soup`, which stays the caller's to
// free.
Cookie cookieFrom(SoupCookie* soup) {
  Cookie cookie;
  cookie.name = soup_cookie_get_name(soup);
  cookie.value = soup_cookie_get_value(soup);
  cookie.domain = soup_cookie_get_domain(soup);
  cookie.path = soup_cookie_get_path(soup);
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.httpOnly = soup_cookie_get_http_only(soup);
  // A session cookie has no expiry date, and `expires` then stays unset. The date is borrowed from
  // the cookie and not freed here.
  if (GDateTime* expires = soup_cookie_get_expires(soup)) {
    cookie.expires = g_date_time_to_unix(expires);
  }
  cookie.sameSite = sameSiteFrom(soup_cookie_get_same_site_policy(soup));
  return cookie;
}

GUnique<SoupCookie> soupCookieFrom(const Cookie& cookie) {
  // A maximum age of -1 makes a session cookie; the expiry below replaces that when there is one.
  GUnique<SoupCookie> soup(soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                           cookie.domain.c_str(), cookie.path.c_str(), -1));
  if (cookie.expires) {
    GUnique<GDateTime> expires(g_date_time_new_from_unix_utc(*cookie.expires));
    // GLib returns null for a time outside the years it can represent, and the cookie then remains
    // a session cookie.
    if (expires) soup_cookie_set_expires(soup.get(), expires.get());
  }
  soup_cookie_set_secure(soup.get(), cookie.secure);
  soup_cookie_set_http_only(soup.get(), cookie.httpOnly);
  // Newer libsoup starts every cookie from soup_cookie_new() as Lax (3.2 as
  // none): say what the cookie wants rather than take the library's default.
  soup_cookie_set_same_site_policy(soup.get(), soupSameSite(cookie.sameSite));
  return soup;
}

}  // namespace

std::string WebContext::dataDirectory() { return userDirectory(g_get_user_data_dir()); }
std::string WebContext::cacheDirectory() { return userDirectory(g_get_user_cache_dir()); }

WebContext::WebContext(const WebContextOptions& options, WebEvents& events)
    : spellingLanguages_(options.spellingLanguages),
      compositing_(options.compositing),
      spellingStarted_(options.spellingLanguages.empty()),
      events_(events) {
  const std::string& readableDir = options.readableDirectory;
  std::string data = dataDirectory();
  std::string cache = cacheDirectory();
  // The cookie database is opened in the data directory before the engine
  // would create it itself.
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0) {
    g_message("cannot create %s", data.c_str());
  }
  data_ = adoptGRef(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_ = adoptGRef(webkit_web_context_new_with_website_data_manager(data_.get()));
  // The sandbox and its paths have to be settled before the context starts its first web process,
  // so this is done in the constructor.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  useWebExtensions(context_.get(), options.messageHandlers);
  if (!readableDir.empty()) {
    // TRUE makes the directory read-only for the web processes.
    webkit_web_context_add_path_to_sandbox(context_.get(), readableDir.c_str(), TRUE);
  }
  GUnique<char> cookies(g_build_filename(data.c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(cookieManager(), cookies.get(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  cookies_ = std::make_unique<WebCookieStore>(cookieManager());
  // Both parts are needed, because the certificate is accepted for that one host only. If the file
  // cannot be read, the host is left to the ordinary certificate checks.
  if (!options.extraCertificate.empty() && !options.trustedHost.empty()) {
    GOut<GError> error;
    GRef<GTlsCertificate> certificate =
        adoptGRef(g_tls_certificate_new_from_file(options.extraCertificate.c_str(), error.out()));
    if (certificate) {
      webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate.get(),
                                                        options.trustedHost.c_str());
    } else {
      g_message("cannot read the extra certificate %s: %s", options.extraCertificate.c_str(),
                error ? error->message : "unknown error");
    }
  }
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(onDownloadStarted), this);
}

void WebContext::pageLoaded() const {
  // This may be called for every page: a nonzero source means the work is already queued, and the
  // flag means it has been done.
  if (spellingStarted_ || spellingSource_) return;
  spellingSource_ = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer self) -> gboolean {
        auto* context = static_cast<const WebContext*>(self);
        // The source ends by itself with G_SOURCE_REMOVE. Its id is cleared first, or the
        // destructor would try to remove a source that no longer exists.
        context->spellingSource_ = 0;
        context->useSpellChecking();
        return G_SOURCE_REMOVE;
      },
      const_cast<WebContext*>(this), nullptr);
}

// Without a language spell-checking stays off, as the engine starts.
void WebContext::useSpellChecking() const {
  spellingStarted_ = true;
  if (spellingLanguages_.empty()) return;
  std::vector<const char*> names;
  for (const auto& language : spellingLanguages_) names.push_back(language.c_str());
  // WebKit expects a null-terminated array. The pointers borrow from `spellingLanguages_`, which
  // does not change during the call.
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context_.get(), names.data());
  webkit_web_context_set_spell_checking_enabled(context_.get(), TRUE);
}

// Looks for a sign of software rendering in order of strength: the variables that force it, then
// the absence of a render node. The environment and the directory are parameters, so the answer
// depends on nothing else.
bool WebContext::rendersInSoftware(const std::function<const char*(const char*)>& getenv,
                                   const std::string& driDirectory) {
  // An unset variable and an empty one are treated alike.
  auto variable = [&getenv](const char* name) {
    const char* value = getenv(name);
    return value ? std::string(value) : std::string();
  };
  const std::string always = variable("LIBGL_ALWAYS_SOFTWARE");
  // Any value but "0" and "false" counts as on, so "1" returns true without a look at the
  // directory.
  if (!always.empty() && always != "0" && always != "false") return true;
  const std::string driver = variable("GALLIUM_DRIVER");
  if (driver == "llvmpipe" || driver == "softpipe") return true;
  // Without a kernel GPU driver there is no render node, and Mesa draws
  // with llvmpipe on the CPU.
  GOut<GError> error;
  GUnique<GDir> dir(g_dir_open(driDirectory.c_str(), 0, error.out()));
  // Only a missing directory shows that there is no GPU driver. After another error, such as
  // denied access, the answer is false because nothing is known.
  if (!dir) return g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT);
  while (const char* name = g_dir_read_name(dir.get())) {
    // One render node settles it: "renderD128" returns false, while a directory holding just
    // "card0" falls through to true.
    if (g_str_has_prefix(name, "renderD")) return false;
  }
  return true;
}

// Returns language names such as "en_GB", sorted and without duplicates. A directory that cannot
// be opened is skipped.
std::vector<std::string> WebContext::installedDictionaries(
    const std::vector<std::string>& directories) {
  std::vector<std::string> found;
  for (const auto& directory : directories) {
    GUnique<GDir> dir(g_dir_open(directory.c_str(), 0, nullptr));
    if (!dir) continue;
    while (const char* name = g_dir_read_name(dir.get())) {
      std::string file = name;
      // The size test drops a file called just ".dic", which would give an empty language name.
      if (file.size() <= 4 || !file.ends_with(".dic")) continue;
      // For "en_GB.dic", 9 characters long, this keeps the first 9 - 4 = 5: "en_GB".
      std::string language = file.substr(0, file.size() - 4);
      // The affix file makes it a dictionary hunspell can use.
      GUnique<char> affix(
          g_build_filename(directory.c_str(), (language + ".aff").c_str(), nullptr));
      // The affix file must lie in the same directory as the word list. A language already found
      // in an earlier directory is not added again.
      if (g_file_test(affix.get(), G_FILE_TEST_IS_REGULAR) &&
          std::find(found.begin(), found.end(), language) == found.end())
        found.push_back(language);
    }
  }
  // Directories are read in no particular order, so sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

WebContext::~WebContext() {
  // The idle callback and the context's signal handler both hold a bare `this`, and the context
  // object may outlive this one if something else refers to it.
  if (spellingSource_) g_source_remove(spellingSource_);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
}

namespace {

// What the program knows of one download: where it is written, once the
// save dialog said, and how it broke off, if it did. Kept on the download
// object itself, so it goes with it.
struct DownloadRecord {
  std::weak_ptr<int> life;  // the context's
  // To be used only after `life` has been checked, since it points to an object the download does
  // not keep alive.
  WebEvents* events;
  std::string destination;
  std::optional<DownloadOutcome> brokenOff;
  // Set once the download is over, so that an answer from a save dialog still open then is not
  // passed to the engine.
  bool ended = false;
};

constexpr const char* kRecordKey = "brevalo-download";

// Not null for a download that went through onDownloadStarted(), which attaches the record before
// it connects the handlers that read it.
DownloadRecord* recordOf(WebKitDownload* download) {
  return static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), kRecordKey));
}

// Only notes the reason; onDownloadFinished() or setDestination() does the reporting. A
// `brokenOff` left unset therefore means that no failure was signalled.
void onDownloadFailed(WebKitDownload* download, GError* error, gpointer) {
  // Cancelling, ours (the save dialog cancelled) or the engine's on the
  // user's behalf, is no failure to tell the user about.
  recordOf(download)->brokenOff =
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
          ? DownloadOutcome::cancelled
          : DownloadOutcome::failed;
}

// Runs after every download, after "failed" for one that broke off.
void onDownloadFinished(WebKitDownload* download, gpointer) {
  DownloadRecord* record = recordOf(download);
  record->ended = true;
  // An empty destination means that the dialog was cancelled or is still open. In the second case
  // setDestination() reports the end when the answer comes.
  if (record->destination.empty() || record->life.expired()) return;
  record->events->downloadEnded(record->destination,
                                record->brokenOff.value_or(DownloadOutcome::finished));
}

// The destination chosen. A download that broke off while the save dialog
// was open ended without one; the user who chose where to save it still
// learns that it failed.
void setDestination(WebKitDownload* download, const std::string& path) {
  DownloadRecord* record = recordOf(download);
  record->destination = path;
  if (record->ended) {
    // The fallback here is `failed`, not `finished` as above: a download that ended before it had
    // a destination has not been saved to this path.
    if (!record->life.expired())
      record->events->downloadEnded(path, record->brokenOff.value_or(DownloadOutcome::failed));
    return;
  }
  // The engine would otherwise fail a download whose file already exists, although the user has
  // just chosen that path.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path.c_str());
}

}  // namespace

// Every download asks where to go through a save dialog; cancelling it
// cancels the download before anything is written. Its end is told to the
// program only once it has a destination.
void WebContext::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<WebContext*>(data);
  // The record is deleted with the download. It holds a weak pointer to `alive_`, so a long
  // download does not prolong the context's life mark.
  g_object_set_data_full(G_OBJECT(download), kRecordKey,
                         new DownloadRecord{self->alive_, &self->events_, {}, std::nullopt, false},
                         [](gpointer record) { delete static_cast<DownloadRecord*>(record); });
  g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(onDownloadFinished), nullptr);
  g_signal_connect(
      download, "decide-destination",
      G_CALLBACK(+[](WebKitDownload* started, char* suggested, gpointer owner) -> gboolean {
        // The dialog may answer long after this handler returns. The reference captured in the
        // callback keeps the download, and with it the record, until then.
        GRef<WebKitDownload> held = retainGRef(started);
        static_cast<WebContext*>(owner)->events_.downloadDestination(
            suggested ? suggested : "", [held](std::optional<std::string> path) {
              // Cancelling sets off "failed" and then "finished"; with the destination still
              // empty, the program is told nothing.
              if (!path) return webkit_download_cancel(held.get());
              setDestination(held.get(), *path);
            });
        // TRUE tells the engine that the destination is decided here, even though it may be set
        // later.
        return TRUE;
      }),
      self);
}

WebKitCookieManager* WebContext::cookieManager() const {
  return webkit_website_data_manager_get_cookie_manager(data_.get());
}

// The getter only lends the manager, so the store takes a reference of its own.
WebCookieStore::WebCookieStore(WebKitCookieManager* manager) : manager_(retainGRef(manager)) {}

// `done` runs later on the main loop, after a failure too: it then gets an empty list, which looks
// the same as having no cookies.
void WebCookieStore::getAll(std::function<void(std::vector<Cookie>)> done) {
  using Done = std::function<void(std::vector<Cookie>)>;
  webkit_cookie_manager_get_all_cookies(
      manager_.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the function allocated for this call, so it is freed whichever way the
        // callback ends.
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        GOut<GError> error;
        GUnique<GList> list(webkit_cookie_manager_get_all_cookies_finish(
            WEBKIT_COOKIE_MANAGER(source), result, error.out()));
        std::vector<Cookie> cookies;
        for (GList* item = list.get(); item; item = item->next) {
          // The finish call hands over the cookies along with the list, so each is freed once it
          // has been copied.
          GUnique<SoupCookie> soup(static_cast<SoupCookie*>(item->data));
          cookies.push_back(cookieFrom(soup.get()));
        }
        if (error) g_message("cannot read cookies: %s", error->message);
        if (*finish) (*finish)(std::move(cookies));
      },
      new Done(std::move(done)));
}

// `done` says that the attempt is over, not that it succeeded: an error is logged and the callback
// runs all the same.
void WebCookieStore::set(const Cookie& cookie, std::function<void()> done) {
  using Done = std::function<void()>;
  GUnique<SoupCookie> soup = soupCookieFrom(cookie);
  webkit_cookie_manager_add_cookie(
      manager_.get(), soup.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        GOut<GError> error;
        if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                     error.out())) {
          g_message("cannot set cookie: %s", error ? error->message : "unknown error");
        }
        if (*finish) (*finish)();
      },
      new Done(std::move(done)));
}

}  // namespace brevalo::gtk
