#include "platform/gtk/gtk_desktop.h"

#include <gio/gio.h>

#include <filesystem>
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

GtkDesktop::GtkDesktop(const std::function<const char*(const char*)>& getenv)
    : resources_(findResourceDirectory(getenv)) {
  g_debug("resources from %s", resources_.c_str());
}

std::string GtkDesktop::findResourceDirectory(
    const std::function<const char*(const char*)>& getenv) {
  if (const char* env = getenv("BREVALO_RESOURCES"); env && fs::path(env).is_absolute()) {
    return fs::path(env).lexically_normal().string();
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path installed = (exe.parent_path() / BREVALO_INSTALLED_RESOURCES).lexically_normal();
    if (fs::is_regular_file(installed / "home.html", ec)) return installed.string();
  }
  return BREVALO_BUILD_RESOURCES;
}

std::optional<std::string> GtkDesktop::resourcePath(const std::string& name) const {
  fs::path path = fs::path(resources_) / name;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path.string();
}

void GtkDesktop::openExternal(const std::string& url) {
  GOut<GError> error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    g_message("cannot open %s: %s", url.c_str(), error ? error->message : "unknown error");
  }
}

}  // namespace brevalo::gtk
