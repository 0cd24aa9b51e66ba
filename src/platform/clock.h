#pragma once

#include <chrono>
#include <string>

namespace brevalo {

// Time and randomness come through here so tests can pin them.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  // How far the desktop's local time is ahead of UTC at `at`.
  virtual std::chrono::seconds utcOffset(std::chrono::system_clock::time_point at) = 0;
  // A new random UUID in its 36-character upper-case text form.
  virtual std::string newUuid() = 0;
};

}  // namespace brevalo
