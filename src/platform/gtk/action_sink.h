#pragma once

#include "platform/ui_model.h"

namespace brevalo::gtk {

// Where the widgets send the actions of menu entries and buttons.
class ActionSink {
 public:
  virtual void dispatch(Action action) = 0;

 protected:
  ~ActionSink() = default;
};

}  // namespace brevalo::gtk
