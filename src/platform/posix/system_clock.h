#pragma once

#include "platform/clock.h"

namespace brevalo {

// The wall clock and random UUIDs from libuuid.
class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
  std::string newUuid() override;
};

}  // namespace brevalo
