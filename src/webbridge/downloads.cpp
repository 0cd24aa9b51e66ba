// Downloads, file panels and the page's alert and confirm dialogs.

#include "webbridge/downloads.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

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

namespace {

constexpr const char* kDownloadKind = "download";
constexpr const char* kFailedDownloadKind = "download_failed";

std::optional<std::string> textMember(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<NotificationRequest> downloadNotice(const std::string& path,
                                                  DownloadOutcome outcome) {
  if (outcome == DownloadOutcome::cancelled) return std::nullopt;
  const bool finished = outcome == DownloadOutcome::finished;
  NotificationRequest request;
  request.identifier = "download-" + path;
  request.title = finished ? "İndirme tamamlandı" : "İndirme başarısız";
  const auto slash = path.find_last_of('/');
  request.body = slash == std::string::npos ? path : path.substr(slash + 1);
  request.userInfo = finished ? Json{{"kind", kDownloadKind}, {"path", path}}
                              : Json{{"kind", kFailedDownloadKind}};
  return request;
}

bool isDownloadNotice(const Json& userInfo) {
  const auto kind = textMember(userInfo, "kind");
  return kind == kDownloadKind || kind == kFailedDownloadKind;
}

std::optional<std::string> finishedDownloadPath(const Json& userInfo) {
  if (textMember(userInfo, "kind") != kDownloadKind) return std::nullopt;
  return textMember(userInfo, "path");
}

void AppDelegate::decideDownloadDestination(const std::string& suggestedName,
                                            std::function<void(std::optional<std::string>)> done) {
  // One save dialog at a time: a download asked for while one is open is
  // cancelled and writes nothing, so a page cannot pile dialogs up.
  if (!window || savePanelOpen_) return done(std::nullopt);
  savePanelOpen_ = true;
  // The download gets its answer even when the controller is gone by then.
  window->savePanel(proposedFileName(suggestedName),
                    [closed = guarded([this](const std::optional<std::string>& path) {
                       savePanelOpen_ = false;
                       if (path) downloading_.insert(*path);
                     }),
                     done = std::move(done)](std::optional<std::string> path) {
                      closed(path);
                      done(std::move(path));
                    });
}

void AppDelegate::downloadDidEnd(const std::string& destination, DownloadOutcome outcome) {
  // Only a destination the user chose in our save dialog is a download of
  // ours; anything else is not worth a notice and must never become a
  // folder a click opens.
  auto started = downloading_.find(destination);
  if (started == downloading_.end()) return;
  downloading_.erase(started);
  if (outcome == DownloadOutcome::finished) rememberSavedDownload(destination);
  if (auto notice = downloadNotice(destination, outcome))
    platform_.notifications.add(*notice, nullptr);
}

void AppDelegate::rememberSavedDownload(const std::string& path) {
  Json kept = platform_.preferences.get(kSavedDownloadsKey).value_or(Json::array());
  if (!kept.is_array()) kept = Json::array();
  Json files = Json::array();
  for (const auto& file : kept)
    if (file.is_string() && file != path) files.push_back(file);
  files.push_back(path);
  if (files.size() > kSavedDownloadsLimit)
    files.erase(files.begin(),
                files.begin() + static_cast<std::ptrdiff_t>(files.size() - kSavedDownloadsLimit));
  platform_.preferences.set(kSavedDownloadsKey, std::move(files));
}

// The path comes from the notification's user info, which the notification
// center keeps with the notifications we showed. It opens only if it is
// also one of the files this program saved: a user info that arrived from
// elsewhere (a pushed notification) cannot make a click open any folder.
void AppDelegate::openDownloadNotice(const Json& userInfo, const std::string& activationToken) {
  const auto path = finishedDownloadPath(userInfo);
  if (!path) {
    // A failed download: the page it came from is where to try again.
    if (!window) return;
    if (activationToken.empty()) return window->present();
    return window->presentWithActivationToken(activationToken);
  }
  const auto files = platform_.preferences.get(kSavedDownloadsKey);
  if (!files || !files->is_array()) return;
  if (std::ranges::find(*files, Json(*path)) == files->end()) return;
  platform_.desktop.showInFolder(*path);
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
