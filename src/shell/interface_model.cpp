#include "shell/interface_model.h"

#include "platform/desktop.h"
#include "shell/app_info.h"
#include "webbridge/injected_scripts.h"

namespace brevalo {

std::vector<Menu> mainMenu() {
  return {
      Menu{"",
           {
               {"Brevalo Hakkında", Action::about, 0},
               {"Hizmetler", Action::showHome, 'h'},
               {"Yenile", Action::reload, 'r'},
               {"Yazdır", Action::printPage, 'p'},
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
           }},
  };
}

std::vector<MenuEntry> statusMenu() {
  return {
      {"Brevalo’yu aç", Action::restore, 0},
      {"Hesaptan çıkış yap", Action::confirmLogout, 0},
      MenuEntry::separator(),
      {"Uygulamadan çık", Action::quit, 0},
  };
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
  m.web.messageHandlers = {kPrintPageMessage};
  m.web.scripts = {{kPrintOverrideScript, UserScript::Time::documentEnd, true},
                   {kLinkHiderScript, UserScript::Time::documentStart, true}};
  m.web.answersDialogs = true;
  m.home.messageHandlers = {kChooseMessage, kAuthMessage};
  return m;
}

}  // namespace brevalo
