#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/notifications.h"
#include "platform/web_events.h"

namespace brevalo {

// Shows a response the view can display, unless it is marked as an
// attachment ("Content-Disposition" containing "attachment" in any case).
PolicyDecision decideResponsePolicy(bool canShowMimeType,
                                    const std::optional<std::string>& contentDisposition);

// The name proposed for saving a download: the last path component of the
// suggested name, never a path, without leading dots (no hidden file), read
// as UTF-8 with each ill-formed sequence replaced by U+FFFD, and without the
// characters that do not show: controls, format characters (bidirectional
// overrides can make "evil\u202Efdp.exe" read as "evil exe.pdf") and line or
// paragraph separators.
std::string proposedFileName(const std::string& suggested);

// Preferences key: the files the program saved downloads to, oldest first,
// at most kSavedDownloadsLimit of them.
inline constexpr const char* kSavedDownloadsKey = "savedDownloads";
inline constexpr std::size_t kSavedDownloadsLimit = 100;

// The notice about a download written to `path`: "İndirme tamamlandı" or
// "İndirme başarısız" with the file's name. None for a cancelled download:
// the user stopped it and knows. The two notices about one file share an
// identifier, so a retry that succeeds replaces the failure.
std::optional<NotificationRequest> downloadNotice(const std::string& path, DownloadOutcome outcome);
bool isDownloadNotice(const Json& userInfo);
// The file of a finished download's notice; none for any other notification.
std::optional<std::string> finishedDownloadPath(const Json& userInfo);

}  // namespace brevalo
