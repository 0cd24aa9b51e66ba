#pragma once

#include <optional>
#include <string>

#include "platform/web_events.h"

namespace brevalo {

// Shows a response the view can display, unless it is marked as an
// attachment ("Content-Disposition" containing "attachment" in any case).
PolicyDecision decideResponsePolicy(bool canShowMimeType,
                                    const std::optional<std::string>& contentDisposition);

// The name proposed for saving a download: the last path component of the
// suggested name, never a path, without leading dots (no hidden file),
// control characters or bidirectional controls (which can make
// "evil\u202Efdp.exe" read as "evil exe.pdf").
std::string proposedFileName(const std::string& suggested);

}  // namespace brevalo
