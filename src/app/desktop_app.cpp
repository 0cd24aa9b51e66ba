#include "app/desktop_app.h"

#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk_platform.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/script_messages.h"
#include "shell/app_delegate.h"

namespace brevalo::gtk {
namespace {

// The files the program cannot work without.
constexpr const char* kRequiredResources[] = {"home.html", "login.html", "assets/header-logo.png",
                                              "kestrin_standard.wav"};

const char* environment(const char* name) { return std::getenv(name); }

bool isPrivateDirectory(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

// The sandboxed web process needs a runtime directory; without one it
// crashes over and over. A session normally provides it.
void ensureRuntimeDirectory() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
    struct stat info {};
    if (stat(dir, &info) == 0 && S_ISDIR(info.st_mode)) return;
  }
  std::string dir = "/tmp/brevalo-runtime-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  // Only a directory of our own will do, never one planted by someone else.
  if (!isPrivateDirectory(dir) || chmod(dir.c_str(), 0700) != 0) {
    std::cerr << "brevalo: cannot prepare the runtime directory " << dir << "\n";
    return;
  }
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

bool resourcesPresent() {
  namespace fs = std::filesystem;
  fs::path dir = GtkDesktop::findResourceDirectory(environment);
  for (const char* name : kRequiredResources) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / name, ec)) {
      std::cerr << "brevalo: missing resource file: " << (dir / name).string() << "\n";
      return false;
    }
  }
  // Without the web-process extension no page could choose a service or
  // sign in: the home page would look alive and do nothing.
  const auto module = findWebExtensionModule(environment);
  std::error_code ec;
  if (module.empty() || !fs::is_regular_file(module, ec)) {
    std::cerr << "brevalo: missing web extension: "
              << (module.empty() ? std::string("no web extensions directory") : module) << "\n";
    return false;
  }
  return true;
}

struct Session {
  GtkPlatform& platform;
  Settings settings;
  bool background;
  std::unique_ptr<AppDelegate> delegate;
};

// The first activation launches the program; every later one is a second
// start of it (from the launcher or the command line), which reopens it.
void onActivate(GApplication*, gpointer data) {
  auto* session = static_cast<Session*>(data);
  if (session->delegate) {
    session->delegate->applicationShouldHandleReopen();
    return;
  }
  session->delegate =
      std::make_unique<AppDelegate>(session->platform.platform(), session->settings);
  session->platform.attach(*session->delegate);
  session->delegate->startHidden = session->background;
  session->delegate->applicationDidFinishLaunching();
  // Started in the background the application is not the active one: its
  // alerts show as for a closed window, and its first activation comes
  // when the user opens the window.
  if (!session->background) session->platform.ui().launched();
}

// The session ending (or a service manager stopping the program) sends
// SIGTERM; a terminal sends SIGINT or SIGHUP. Each quits as the quit action
// does: the vault's last write is waited for (briefly), then the controller
// ends normally and writes what it keeps in memory.
std::vector<GUnique<GSource>> quitOnSignals(GtkPlatform& platform) {
  std::vector<GUnique<GSource>> sources;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    GUnique<GSource> source(g_unix_signal_source_new(signal));
    g_source_set_callback(
        source.get(),
        +[](gpointer data) -> gboolean {
          static_cast<GtkPlatform*>(data)->ui().requestQuit();
          return G_SOURCE_CONTINUE;
        },
        &platform, nullptr);
    g_source_attach(source.get(), nullptr);
    sources.push_back(std::move(source));
  }
  return sources;
}

}  // namespace

int runDesktopApp(const char* program, Settings settings, bool background) {
  ensureRuntimeDirectory();
  if (!resourcesPresent()) return 1;

  GRef<GtkApplication> app =
      adoptGRef(gtk_application_new(BREVALO_APP_ID, G_APPLICATION_DEFAULT_FLAGS));
  // The installed icon names every window of ours, also on desktops that do
  // not match windows to the launcher entry.
  gtk_window_set_default_icon_name(BREVALO_APP_ID);
  GtkPlatform platform(app.get(), environment, settings);
  Session session{platform, std::move(settings), background, nullptr};
  g_signal_connect(app.get(), "activate", G_CALLBACK(onActivate), &session);
  const auto signalSources = quitOnSignals(platform);

  // Only the program path is passed on: other arguments are ignored, never
  // taken for files or options.
  char* arguments[] = {const_cast<char*>(program), nullptr};
  int status = g_application_run(G_APPLICATION(app.get()), 1, arguments);

  g_signal_handlers_disconnect_by_data(app.get(), &session);
  platform.detach();
  session.delegate.reset();
  return status;
}

}  // namespace brevalo::gtk
