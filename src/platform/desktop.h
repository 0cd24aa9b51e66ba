#pragma once

#include <optional>
#include <string>

namespace brevalo {

// The application and the desktop around it.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Hands a URL to the desktop's default handler (browser, phone, mail).
  virtual void openExternal(const std::string& url) = 0;
  // Opens the folder holding the file at `path` (absolute) in the desktop's
  // file manager, with the file selected where the file manager can do that.
  virtual void showInFolder(const std::string& path) = 0;
  // The directory holding the program's resources, as an absolute path.
  virtual std::string resourceDirectory() const = 0;
  // Absolute path of a named resource ("home.html", "assets/header-logo.png"),
  // or nothing when the file is missing.
  virtual std::optional<std::string> resourcePath(const std::string& name) const = 0;
  // The absolute path of the running program.
  virtual std::string executablePath() const = 0;
  // The program's entry in the desktop's autostart directory: its content,
  // or nothing when there is none.
  virtual std::optional<std::string> autostartEntry() const = 0;
  // Writes the entry with `content`, or removes it for none; whether that
  // was done.
  virtual bool setAutostartEntry(const std::optional<std::string>& content) = 0;
};

}  // namespace brevalo
