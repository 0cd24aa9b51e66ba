// Downloads, file panels and the page's alert and confirm dialogs.

#include "webbridge/downloads.h"

#include <algorithm>
#include <cctype>

#include "shell/app_delegate.h"

namespace brevalo {

PolicyDecision decideResponsePolicy(bool canShowMimeType,
                                    const std::optional<std::string>& contentDisposition) {
  if (!canShowMimeType) return PolicyDecision::download;
  if (contentDisposition) {
    std::string lower = *contentDisposition;
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("attachment") != std::string::npos) return PolicyDecision::download;
  }
  return PolicyDecision::allow;
}

std::string proposedFileName(const std::string& suggested) {
  auto name = suggested;
  while (!name.empty() && name.back() == '/') name.pop_back();
  auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name == "." || name == "..") name.clear();
  return name;
}

void AppDelegate::decideDownloadDestination(const std::string& suggestedName,
                                            std::function<void(std::optional<std::string>)> done) {
  if (!window) return done(std::nullopt);
  window->savePanel(proposedFileName(suggestedName), std::move(done));
}

void AppDelegate::runOpenPanel(bool allowsMultiple,
                               std::function<void(std::vector<std::string>)> done) {
  if (!window) return done({});
  window->openPanel(allowsMultiple, std::move(done));
}

void AppDelegate::runJavaScriptAlert(const std::string& message, std::function<void()> done) {
  if (!window) return done();
  window->alert(message, "", {}, [done = std::move(done)](int) { done(); });
}

void AppDelegate::runJavaScriptConfirm(const std::string& message, std::function<void(bool)> done) {
  if (!window) return done(false);
  window->alert(message, "", {"Onayla", "Vazgeç"},
                [done = std::move(done)](int answer) { done(answer == 0); });
}

}  // namespace brevalo
