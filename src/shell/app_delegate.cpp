#include "shell/app_delegate.h"

#include <utility>

namespace brevalo {

AppDelegate::AppDelegate(Platform& platform, Settings settings)
    : platform_(platform), settings_(std::move(settings)) {}

AppDelegate::~AppDelegate() {
  // What is still under way finds the controller gone before anything else
  // of it is taken apart; then the tick's source goes.
  alive_.reset();
  platform_.preferences.flush();
  timer.reset();
}

}  // namespace brevalo
