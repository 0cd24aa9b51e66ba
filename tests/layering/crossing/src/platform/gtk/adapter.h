// A backend that reaches into the controller.
#include "platform/window.h"
#include "shell/app_delegate.h"
