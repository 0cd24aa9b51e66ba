#pragma once

#include "platform/main_loop.h"

namespace brevalo::gtk {

// The GLib default main context: posted work runs from an idle source,
// repeating work from a timeout source that is never removed.
class GlibMainLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override;
  void repeat(std::chrono::milliseconds interval, std::function<void()> tick) override;
};

}  // namespace brevalo::gtk
