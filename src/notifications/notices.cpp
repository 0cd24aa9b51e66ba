// The pending notices of the current page.

#include "shell/app_delegate.h"

namespace brevalo {

void AppDelegate::markNoticesRead() {
  // Marking read needs the customer feed and its ids; it is connected with
  // feed polling.
}

}  // namespace brevalo
