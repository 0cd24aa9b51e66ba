#pragma once

#include <string>

namespace brevalo {

// The system log: one line per call, no levels.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void line(const std::string& text) = 0;
};

}  // namespace brevalo
