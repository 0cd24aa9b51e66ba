#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::gtk {

// Stops a load of `view` that makes no progress for `limit`: no change of
// the engine's estimated progress and no load event in that time.
// The engine reports the stopped load as failed (cancelled); `stopping` runs
// just before the stop, so the view counts it as failed even should the
// engine report only its end.
class LoadWatchdog {
 public:
  LoadWatchdog(WebKitWebView* view, std::chrono::milliseconds limit,
               std::function<void()> stopping);
  LoadWatchdog(const LoadWatchdog&) = delete;
  LoadWatchdog& operator=(const LoadWatchdog&) = delete;
  ~LoadWatchdog();

 private:
  void arm();
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onProgress(GObject*, GParamSpec*, gpointer self);
  static gboolean onExpired(gpointer self);

  WebKitWebView* view_;
  std::chrono::milliseconds limit_;
  std::function<void()> stopping_;
  GUnique<GSource> timeout_;  // armed while a load is under way
};

}  // namespace brevalo::gtk
