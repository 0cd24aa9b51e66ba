#pragma once

// A throw-away home for the web engine of a test process.

#include <glib.h>

#include <filesystem>
#include <string>

#include "platform/gtk/web_context.h"

namespace brevalo::gtk {

// Points the engine's data and cache directories (and the runtime directory,
// when the session gives none) into folders of `home`, which it creates, and
// keeps the web processes, which outlive a context for a moment, from writing
// a shader cache. Call it before anything asks GLib for these directories:
// GLib reads them once. Returns what went wrong, or "" when the engine will
// write below `home` only.
inline std::string useThrowAwayHome(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  if (home.empty()) return "no temporary home";
  for (const char* dir : {"data", "cache", "run"}) fs::create_directory(home / dir);
  g_setenv("XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
  if (!g_getenv("XDG_RUNTIME_DIR")) g_setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), TRUE);
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
  // Another test of this process read the directories first: the engine
  // would write into the real home.
  if (WebContext::dataDirectory().rfind(home.string(), 0) != 0)
    return "the data directory is " + WebContext::dataDirectory();
  return "";
}

}  // namespace brevalo::gtk
