#pragma once

#include <chrono>
#include <functional>

namespace brevalo {

// The one main loop everything runs on. Nothing here is ever cancelled: the
// program posts work and keeps its single repeating timer for its whole life.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs `work` later on the main loop, after the current handler returns.
  virtual void post(std::function<void()> work) = 0;
  // Runs `tick` every `interval`, first after one interval, for the life of
  // the process.
  virtual void repeat(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
};

}  // namespace brevalo
