// Messages posted by the pages: print from service pages, service choice and
// sign-in from the local pages.

#include "shell/app_delegate.h"
#include "shell/interface_model.h"
#include "webbridge/injected_scripts.h"
#include "webbridge/url_rules.h"

namespace brevalo {

namespace {

enum class Message { printPage, choose, auth, unknown };

Message messageKind(const std::string& name) {
  if (name == kPrintPageMessage) return Message::printPage;
  if (name == kChooseMessage) return Message::choose;
  if (name == kAuthMessage) return Message::auth;
  return Message::unknown;
}

// Only our own pages, shown as the top page, may choose and sign in.
bool fromLocalMainFrame(const ScriptFrame& frame, const std::string& resourceDirectory) {
  if (!frame.isMainFrame || !frame.url) return false;
  auto url = parseUrl(*frame.url);
  return url && isLocalResourceURL(*url, resourceDirectory);
}

}  // namespace

// The name and the sending frame are checked before the body is read.
void AppDelegate::didReceiveScriptMessage(const std::string& name, const ScriptBody& body,
                                          const ScriptFrame& frame) {
  switch (messageKind(name)) {
    case Message::printPage:
      if (frame.isMainFrame && frame.originProtocol == "https" &&
          frame.originHost == settings_.serviceHost)
        printPage();
      return;
    case Message::auth:
      if (fromLocalMainFrame(frame, platform_.desktop.resourceDirectory())) signIn(body.read());
      return;
    case Message::choose:
      if (fromLocalMainFrame(frame, platform_.desktop.resourceDirectory()))
        chooseService(body.read());
      return;
    case Message::unknown:
      return;
  }
}

void AppDelegate::chooseService(const Json& body) {
  if (saved.contains(service)) return;
  if (!body.is_string()) return;
  const auto key = body.get<std::string>();
  if (key != "adisyon" && key != "paket" && key != "esya" && key != "evcil") return;

  leavePageContext();
  allowVaultRead();
  exchangeHeld_.erase(key);
  service = key;
  platform_.preferences.set(kSelectedServiceKey, key);
  publishPendingCount();

  if (saved.contains(key)) return resumeSession(key);
  if (key == "adisyon" || key == "paket") return loadLocalPage("login.html");
  loadServicePage(settings_.serviceOrigin + "/musteri-giris?service=" + key + "&app=ios");
}

}  // namespace brevalo
