#include "platform/posix/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

namespace brevalo {

PosixSystemLog::PosixSystemLog() { ::openlog("brevalo", LOG_PID, LOG_USER); }

PosixSystemLog::~PosixSystemLog() { ::closelog(); }

void PosixSystemLog::line(const std::string& text) {
  // The text is data, never a format: a '%' in it must come out as is.
  ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());

  // One write per line so lines from elsewhere in the process do not split it.
  std::string out = text + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace brevalo
