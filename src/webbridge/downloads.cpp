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

namespace {

// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 in UTF-8: the marks,
// embeddings, overrides and isolates that reorder how a name reads.
std::size_t bidiControlLength(std::string_view text) {
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xE2) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  const auto third = static_cast<unsigned char>(text[2]);
  if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)))
    return 3;
  if (second == 0x81 && third >= 0xA6 && third <= 0xA9) return 3;
  return 0;
}

}  // namespace

std::string proposedFileName(const std::string& suggested) {
  std::string cleaned;
  for (const unsigned char c : suggested) {
    if (c < 0x20 || c == 0x7F) continue;
    cleaned += static_cast<char>(c);
    // Looked for in what is kept, not in the input: dropping a byte must not
    // join the bytes around it into a control.
    if (cleaned.size() >= 3 &&
        bidiControlLength(std::string_view(cleaned).substr(cleaned.size() - 3)))
      cleaned.resize(cleaned.size() - 3);
  }
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.pop_back();
  auto slash = cleaned.find_last_of('/');
  if (slash != std::string::npos) cleaned = cleaned.substr(slash + 1);
  const auto firstKept = cleaned.find_first_not_of('.');
  return firstKept == std::string::npos ? std::string() : cleaned.substr(firstKept);
}

void AppDelegate::decideDownloadDestination(const std::string& suggestedName,
                                            std::function<void(std::optional<std::string>)> done) {
  // One save dialog at a time: a download asked for while one is open is
  // cancelled and writes nothing, so a page cannot pile dialogs up.
  if (!window || savePanelOpen_) return done(std::nullopt);
  savePanelOpen_ = true;
  // The download gets its answer even when the controller is gone by then.
  window->savePanel(proposedFileName(suggestedName),
                    [closed = guarded([this] { savePanelOpen_ = false; }),
                     done = std::move(done)](std::optional<std::string> path) {
                      closed();
                      done(std::move(path));
                    });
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
