#pragma once

#include <string>

#include "platform/system_log.h"

namespace brevalo {

// Each line goes to syslog (the journal picks it up) and to stderr.
class PosixSystemLog : public SystemLog {
 public:
  PosixSystemLog();
  ~PosixSystemLog() override;
  PosixSystemLog(const PosixSystemLog&) = delete;
  PosixSystemLog& operator=(const PosixSystemLog&) = delete;

  void line(const std::string& text) override;
};

}  // namespace brevalo
