#include "shell/app_delegate.h"

#include <utility>

namespace brevalo {

AppDelegate::AppDelegate(Platform& platform, Settings settings)
    : platform_(platform), settings_(std::move(settings)) {}

AppDelegate::~AppDelegate() { platform_.preferences.flush(); }

}  // namespace brevalo
