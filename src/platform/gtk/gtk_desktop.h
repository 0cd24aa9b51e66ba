#pragma once

#include <functional>
#include <string>

#include "platform/desktop.h"

namespace brevalo::gtk {

// The desktop around the program: default URL handlers, the file manager
// and the directory of the program's resources.
//
// The resource directory is, in this order: $BREVALO_RESOURCES when it is an
// absolute path (tests point it at their own copy); <bindir>/../share/brevalo
// next to the running executable when that holds home.html (an installed
// program); the source tree's resources/ (a program run from its build tree).
class GtkDesktop : public Desktop {
 public:
  explicit GtkDesktop(const std::function<const char*(const char*)>& getenv);

  void openExternal(const std::string& url) override;
  // Asks the file manager on the session bus (org.freedesktop.FileManager1)
  // to show the file; where none answers, the folder opens in the default
  // handler for folders. Nothing waits for either.
  void showInFolder(const std::string& path) override;
  std::string resourceDirectory() const override { return resources_; }
  std::optional<std::string> resourcePath(const std::string& name) const override;
  std::string executablePath() const override;
  // $XDG_CONFIG_HOME/autostart/<application id>.desktop, written whole
  // (temporary file, then renamed) or removed.
  std::optional<std::string> autostartEntry() const override;
  bool setAutostartEntry(const std::optional<std::string>& content) override;

  // The directory chosen by the rules above.
  static std::string findResourceDirectory(const std::function<const char*(const char*)>& getenv);

 private:
  std::string resources_;
};

}  // namespace brevalo::gtk
