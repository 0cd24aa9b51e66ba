/*
 * Builds the menus, the window description and the shortcut list as plain data, which the launch
 * code hands to the platform's UI. Helpers make the pause submenu and the login entry, so the main
 * menu and the status item's menu start out with the same ones. The shortcut list is derived from
 * the main menu and goes into the window model, so a key changed in the menu changes there too;
 * the find bar's keys are written out separately.
 */
#include "shell/interface_model.h"

#include "platform/desktop.h"
#include "shell/app_info.h"
#include "webbridge/injected_scripts.h"

namespace brevalo {

namespace {

// The pause of desktop alerts and the start at login, in the application
// menu and the status item's menu alike. Their titles and marks follow the
// state once the program knows it.
MenuEntry pauseMenu() {
  MenuEntry pause{"Bildirimleri duraklat", std::nullopt};
  pause.submenu = {
      {"1 saat", Action::pauseNoticesForAnHour},
      {"Yarın sabaha kadar", Action::pauseNoticesUntilMorning},
      {"Ben açana kadar", Action::pauseNoticesUntilResumed},
      MenuEntry::separator(),
      {"Bildirimler açık", Action::resumeNotices},
  };
  // back() is the resume entry here; an entry appended after it would be disabled in its place.
  pause.submenu.back().enabled = false;
  return pause;
}

MenuEntry startAtLogin() {
  MenuEntry entry{"Oturum açıldığında başlat", Action::toggleStartAtLogin};
  entry.checked = false;
  return entry;
}

}  // namespace

// No key occurs twice across these menus, and <Control>g is already taken by the find bar.
std::vector<Menu> mainMenu() {
  return {
      Menu{"",
           {
               {"Brevalo Hakkında", Action::about, 0},
               {"Hizmetler", Action::showHome, 'h'},
               {"Yenile", Action::reload, 'r'},
               {"Yazdır", Action::printPage, 'p'},
               MenuEntry::separator(),
               pauseMenu(),
               startAtLogin(),
               {"Klavye Kısayolları", Action::showShortcuts, '?'},
               MenuEntry::separator(),
               {"Brevalo’dan Çık", Action::quit, 'q'},
           }},
      Menu{"Düzenle",
           {
               {"Geri Al", Action::undo, 'z'},
               {"Kes", Action::cut, 'x'},
               {"Kopyala", Action::copy, 'c'},
               {"Yapıştır", Action::paste, 'v'},
               {"Tümünü Seç", Action::selectAll, 'a'},
               MenuEntry::separator(),
               {"Sayfada Bul…", Action::findInPage, 'f'},
           }},
      Menu{"Görünüm",
           {
               {"Yakınlaştır", Action::zoomIn, '+'},
               {"Uzaklaştır", Action::zoomOut, '-'},
               {"Gerçek Boyut", Action::zoomReset, '0'},
           }},
  };
}

// These entries carry no keys, and keyboardShortcuts() does not read this menu.
std::vector<MenuEntry> statusMenu() {
  return {
      {"Brevalo’yu aç", Action::restore, 0},
      {"Hesaptan çıkış yap", Action::confirmLogout, 0},
      MenuEntry::separator(),
      pauseMenu(),
      startAtLogin(),
      MenuEntry::separator(),
      {"Uygulamadan çık", Action::quit, 0},
  };
}

std::string menuKeys(char key) {
  switch (key) {
    // This is the null character, not the digit: '0' falls through to the default and gives
    // "<Control>0".
    case 0:
      return "";
    case '+':
      return "<Control>plus";
    case '-':
      return "<Control>minus";
    case '?':
      return "<Control>question";
    default:
      return std::string("<Control>") + key;
  }
}

// Every key of the menus, menu by menu, then the keys of the find bar.
std::vector<ShortcutGroup> keyboardShortcuts() {
  std::vector<ShortcutGroup> groups;
  for (const auto& menu : mainMenu()) {
    // The first menu has an empty title, so its group is headed by the program's name.
    ShortcutGroup group{menu.title.empty() ? std::string(kAppName) : menu.title, {}};
    for (const auto& entry : menu.entries) {
      // Skips separators and entries without a key. Submenus are not searched, so a key given
      // inside one would not be listed.
      if (!entry.key) continue;
      std::string title = entry.title;
      // "Sayfada Bul…" opens the bar; the dots say a dialog follows.
      if (title.ends_with("…")) title.resize(title.size() - std::string("…").size());
      group.shortcuts.push_back({title, menuKeys(entry.key)});
    }
    groups.push_back(std::move(group));
  }
  // One text can hold several accelerators for the same action, separated by spaces.
  groups.push_back({"Sayfada Bul",
                    {
                        {"Sonraki eşleşme", "Return F3 <Control>g"},
                        {"Önceki eşleşme", "<Shift>Return <Shift>F3 <Control><Shift>g"},
                        {"Aramayı kapat", "Escape"},
                    }});
  return groups;
}

WindowModel mainWindowModel(const Desktop& desktop) {
  WindowModel m;
  m.title = kAppName;
  m.width = 1280;
  m.height = 768;
  m.minWidth = 850;
  m.minHeight = 650;
  m.toolbarHeight = 95;
  m.toolbarSpacing = 18;
  m.insetTop = 14;
  m.insetLeft = 24;
  m.insetBottom = 14;
  m.insetRight = 24;
  // A logo that cannot be found leaves an empty path; building the model goes on.
  m.logoPath = desktop.resourcePath("assets/header-logo.png").value_or("");
  m.logoAccessibleLabel = kAppName;
  m.logoWidth = 270;
  m.logoHeight = 67;
  m.resume = {"Açık oturuma dön →", Action::openWorkspace, false};
  m.logout = {"Çıkış yap", Action::confirmLogout, true};
  m.notices = {kNoticesTitle, Action::openNotices, true};
  m.statusPanelMaxWidth = 560;
  m.statusPanelSpacing = 20;
  m.retryTitle = "Tekrar dene";
  m.loadProgressLabel = "Sayfa yükleniyor";
  // Each view lists its own messages: choose and auth are listed for the home view alone, print
  // for the service view.
  m.web.messageHandlers = {kPrintPageMessage};
  // List order is not run order: the second script runs at document start, before the first.
  m.web.scripts = {{kPrintOverrideScript, UserScript::Time::documentEnd, true},
                   {kLinkHiderScript, UserScript::Time::documentStart, true}};
  m.web.answersDialogs = true;
  m.home.messageHandlers = {kChooseMessage, kAuthMessage};
  m.findLabel = "Sayfada bul";
  m.findNotFound = "Bulunamadı";
  m.shortcutsTitle = "Klavye Kısayolları";
  m.shortcuts = keyboardShortcuts();
  return m;
}

}  // namespace brevalo
