#pragma once

#include "platform/main_loop.h"

namespace brevalo::gtk {

// The GLib default main context: posted work runs from an idle source,
// repeating work from a timeout source that its handle destroys.
class GlibMainLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override;
  std::unique_ptr<RepeatingTimer> repeat(std::chrono::milliseconds interval,
                                         std::function<void()> tick) override;
};

}  // namespace brevalo::gtk
