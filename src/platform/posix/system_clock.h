#pragma once

#include "platform/clock.h"

namespace brevalo {

// The wall clock and random UUIDs from libuuid.
class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
  std::chrono::seconds utcOffset(std::chrono::system_clock::time_point at) override;
  std::string newUuid() override;
};

}  // namespace brevalo
