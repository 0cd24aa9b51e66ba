// Starting the program at login, in the background.

#include "shell/start_at_login.h"

#include "shell/app_delegate.h"
#include "shell/app_info.h"

namespace brevalo {
namespace {

constexpr const char* kStartAtLoginTitle = "Oturum açıldığında başlat";

// The path as one argument of an Exec line: in double quotes, with the
// characters the quoting reserves escaped by a backslash, and then each
// backslash and percent sign escaped again as the entry's string and field
// code syntax need.
std::string execArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::optional<std::string> autostartEntryContent(const std::string& executable) {
  if (executable.empty() || executable.front() != '/') return std::nullopt;
  for (unsigned char c : executable) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return std::string("[Desktop Entry]\n") +
         "Type=Application\n"
         "Name=" +
         kAppName +
         "\n"
         "Comment=Oturum açıldığında arka planda başlar\n"
         "Exec=" +
         execArgument(executable) + " " + kBackgroundSwitch +
         "\n"
         "Icon=com.brevalo.Brevalo\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void AppDelegate::toggleStartAtLogin() {
  if (platform_.desktop.autostartEntry()) {
    platform_.desktop.setAutostartEntry(std::nullopt);
  } else if (auto content = autostartEntryContent(platform_.desktop.executablePath())) {
    platform_.desktop.setAutostartEntry(content);
  }
  showStartAtLogin();
}

// An entry written by an earlier run names where the program was then; it
// is brought up to date with where it runs from now.
void AppDelegate::showStartAtLogin() {
  auto entry = platform_.desktop.autostartEntry();
  if (entry) {
    auto content = autostartEntryContent(platform_.desktop.executablePath());
    if (content && *content != *entry) platform_.desktop.setAutostartEntry(content);
  }
  MenuEntry check{kStartAtLoginTitle, Action::toggleStartAtLogin};
  check.checked = entry.has_value();
  platform_.ui.updateMenuEntry(check);
}

}  // namespace brevalo
