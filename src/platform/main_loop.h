#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace brevalo {

// A repeating source on the main loop. Destroying the handle removes the
// source: its tick never runs again and is released at once (or, when the
// handle goes from inside that tick, as soon as the tick returns).
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};

// The one main loop everything runs on. Posted work is never cancelled: work
// that may outlive what it touches checks for itself that it is still
// wanted. A repeating timer lasts as long as the handle `repeat` returns.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs `work` later on the main loop, after the current handler returns.
  virtual void post(std::function<void()> work) = 0;
  // Runs `tick` every `interval`, first after one interval, until the
  // returned handle is destroyed.
  [[nodiscard]] virtual std::unique_ptr<RepeatingTimer> repeat(std::chrono::milliseconds interval,
                                                               std::function<void()> tick) = 0;
};

}  // namespace brevalo
