#pragma once

#include <string>
#include <vector>

#include "platform/ui_model.h"

namespace brevalo {

class Desktop;

// The native interface as data: every title, key and size of the menus, the
// window with its toolbar, and the status item's menu.
std::vector<Menu> mainMenu();
std::vector<MenuEntry> statusMenu();
WindowModel mainWindowModel(const Desktop& desktop);
// A menu key as accelerator text: 'f' is "<Control>f"; none for 0.
std::string menuKeys(char key);

// User-visible texts used by more than one operation.
inline constexpr const char* kNoticesTitle = "Bildirimler";
inline constexpr const char* kVerifyingMessage = "Hesabınız doğrulanıyor…";
// The keyring holding the saved sessions waits to be unlocked.
inline constexpr const char* kKeyringLockedMessage =
    "Kayıtlı oturumunuz için anahtarlığın kilidini açmanız bekleniyor…";

}  // namespace brevalo
