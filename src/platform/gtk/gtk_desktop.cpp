/*
 * Connects the program to the desktop: its autostart entry, its resource files, the default URL
 * handler and the file manager. The resource directory is chosen once, in the constructor, and
 * resourcePath() looks names up in it. Showing a file is a chain of asynchronous steps:
 * showInFolder() asks for the session bus, onSessionBus() calls the file manager, and
 * onShowItems() reads its reply. One heap-allocated ShowRequest travels down that chain, and each
 * callback takes ownership before doing anything else. If the bus or the file manager fails,
 * openFolder() ends the chain by opening the folder instead.
 */
#include "platform/gtk/gtk_desktop.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/gtk/gobject_ptr.h"

// Defined by the build: the source tree's resources/, and the installed
// resource directory relative to the installed executable's directory.
#ifndef BREVALO_BUILD_RESOURCES
#define BREVALO_BUILD_RESOURCES "resources"
#endif
#ifndef BREVALO_INSTALLED_RESOURCES
#define BREVALO_INSTALLED_RESOURCES "../share/brevalo"
#endif

namespace brevalo::gtk {
namespace fs = std::filesystem;

#ifndef BREVALO_APP_ID
#define BREVALO_APP_ID "com.brevalo.Brevalo"
#endif

namespace {

fs::path autostartPath() {
  return fs::path(g_get_user_config_dir()) / "autostart" / (BREVALO_APP_ID ".desktop");
}

}  // namespace

// Where the program is installed. A package upgrade replaces the file while
// the program runs; the kernel then names the running one "<path>
// (deleted)", and <path> is where the new one is.
std::string GtkDesktop::executablePath() const {
  constexpr std::string_view kReplaced = " (deleted)";
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  // An unreadable link gives an empty string, so callers must check for that before using the
  // path.
  if (ec) return {};
  // For example, "/usr/bin/brevalo (deleted)" becomes "/usr/bin/brevalo".
  if (exe.ends_with(kReplaced)) exe.resize(exe.size() - kReplaced.size());
  return exe;
}

// Any read failure gives nullopt, not just a missing file. An empty file gives an empty string.
std::optional<std::string> GtkDesktop::autostartEntry() const {
  GOut<char> content;
  gsize length = 0;
  if (!g_file_get_contents(autostartPath().c_str(), content.out(), &length, nullptr))
    return std::nullopt;
  return std::string(content.get(), length);
}

// nullopt removes the entry, a string replaces it. Removing an entry that does not exist sets no
// error code and so counts as success.
bool GtkDesktop::setAutostartEntry(const std::optional<std::string>& content) {
  const fs::path path = autostartPath();
  GOut<GError> error;
  if (!content) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) g_message("cannot remove %s: %s", path.c_str(), ec.message().c_str());
    return !ec;
  }
  // The autostart folder may not exist yet, and it has to before the write. If creating it fails,
  // the write is skipped and `error` stays empty, which is why the message below has a text of its
  // own for that case.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0 ||
      !g_file_set_contents(path.c_str(), content->data(), static_cast<gssize>(content->size()),
                           error.out())) {
    g_message("cannot write %s: %s", path.c_str(), error ? error->message : "no directory");
    return false;
  }
  return true;
}

GtkDesktop::GtkDesktop(const std::function<const char*(const char*)>& getenv)
    : resources_(findResourceDirectory(getenv)) {
  g_debug("resources from %s", resources_.c_str());
}

std::string GtkDesktop::findResourceDirectory(
    const std::function<const char*(const char*)>& getenv) {
  // A relative value is ignored, as it would depend on the working directory. An absolute one is
  // taken without looking for home.html in it.
  if (const char* env = getenv("BREVALO_RESOURCES"); env && fs::path(env).is_absolute()) {
    return fs::path(env).lexically_normal().string();
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // With the default setting, /usr/bin/brevalo leads to /usr/share/brevalo. The " (deleted)"
    // mark of a replaced executable needs no handling here, since it is part of the file name that
    // parent_path() drops.
    fs::path installed = (exe.parent_path() / BREVALO_INSTALLED_RESOURCES).lexically_normal();
    if (fs::is_regular_file(installed / "home.html", ec)) return installed.string();
  }
  return BREVALO_BUILD_RESOURCES;
}

std::optional<std::string> GtkDesktop::resourcePath(const std::string& name) const {
  fs::path path = fs::path(resources_) / name;
  std::error_code ec;
  // The error_code overload reports trouble as false instead of throwing, so an unreadable path
  // gives nullopt, as does a directory.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path.string();
}

void GtkDesktop::openExternal(const std::string& url) {
  GOut<GError> error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    g_message("cannot open %s: %s", url.c_str(), error ? error->message : "unknown error");
  }
}

namespace {

// Used below as both the bus name and the interface name.
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// A file to show, as URIs: the file's own and its folder's.
struct ShowRequest {
  // Owned copies, because the callbacks run after showInFolder() has returned and its `path` may
  // be gone.
  std::string fileUri;
  std::string folderUri;
};

void openFolder(std::unique_ptr<ShowRequest> request) {
  // Copied first because the order in which call arguments are evaluated is unspecified:
  // `request->folderUri` inside the call could be read after release() had emptied `request`.
  const std::string uri = request->folderUri;
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ShowRequest> shown(static_cast<ShowRequest*>(data));
        GOut<GError> error;
        if (!g_app_info_launch_default_for_uri_finish(result, error.out()))
          g_message("cannot open %s: %s", shown->folderUri.c_str(),
                    error ? error->message : "unknown error");
      },
      request.release());
}

void onShowItems(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GOut<GError> error;
  GUnique<GVariant> reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  // A non-null reply means the file manager accepted the request, which is freed here with its
  // unique_ptr.
  if (reply) return;
  // No file manager owns the name (none runs and none can be started), or
  // it refused: the folder itself still opens.
  g_debug("file manager did not show %s: %s", request->fileUri.c_str(),
          error ? error->message : "unknown error");
  openFolder(std::move(request));
}

void onSessionBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  GOut<GError> error;
  GRef<GDBusConnection> bus = adoptGRef(g_bus_get_finish(result, error.out()));
  if (!bus) return openFolder(std::move(request));
  const char* uris[] = {request->fileUri.c_str(), nullptr};
  // The empty startup id: the file manager takes the focus as its own
  // desktop lets it.
  GVariant* parameters = g_variant_new("(^ass)", uris, "");
  // The call takes over the floating `parameters`, which hold their own copies of the strings, so
  // `uris` may go when this function returns. -1 selects the default timeout.
  g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName,
                         "ShowItems", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         onShowItems, request.release());
}

}  // namespace

void GtkDesktop::showInFolder(const std::string& path) {
  GRef<GFile> file = adoptGRef(g_file_new_for_path(path.c_str()));
  // The root directory has no parent, so its own URI then serves as the folder's.
  GRef<GFile> folder = adoptGRef(g_file_get_parent(file.get()));
  GUnique<char> fileUri(g_file_get_uri(file.get()));
  GUnique<char> folderUri(g_file_get_uri(folder ? folder.get() : file.get()));
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onSessionBus,
            new ShowRequest{fileUri.get(), folderUri.get()});
}

}  // namespace brevalo::gtk
