// Downloads, file panels and the page's alert and confirm dialogs.

#include "webbridge/downloads.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>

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

// One character of UTF-8 text: its code point and how many bytes it took.
// An ill-formed sequence gives U+FFFD for its longest start that could
// have begun a character (at least one byte), as the Unicode standard
// recommends, so the byte after it is read again as a start.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
};

Decoded decodeUtf8(std::string_view text) {
  constexpr Decoded kInvalid{0xFFFD, 1};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t codePoint = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kInvalid;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return {0xFFFD, i};
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) return {0xFFFD, i};
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  return {codePoint, length};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The characters of the general categories Cc (controls) and Cf (format
// characters: bidirectional marks and overrides, zero-width characters, the
// soft hyphen, tags ...) as of Unicode 15, and the line and paragraph
// separators (Zl, Zp): none of them shows in a file name, and each can make
// a name read as another one or break it over lines.
bool isHiddenCharacter(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  return std::ranges::any_of(kHidden, [c](const Range& r) { return c >= r.first && c <= r.last; });
}

}  // namespace

std::string proposedFileName(const std::string& suggested) {
  std::string cleaned;
  cleaned.reserve(suggested.size());
  for (std::string_view rest = suggested; !rest.empty();) {
    const auto [codePoint, length] = decodeUtf8(rest);
    rest.remove_prefix(length);
    if (!isHiddenCharacter(codePoint)) appendUtf8(cleaned, codePoint);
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
