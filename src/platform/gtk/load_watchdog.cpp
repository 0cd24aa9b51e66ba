/*
 * Keeps at most one pending time-out per view: load events and progress changes push it back, the
 * end of the load clears it, and its expiry stops the load.
 */
#include "platform/gtk/load_watchdog.h"

#include <utility>

namespace brevalo::gtk {

LoadWatchdog::LoadWatchdog(WebKitWebView* view, std::chrono::milliseconds limit,
                           std::function<void()> stopping)
    : view_(view), limit_(limit), stopping_(std::move(stopping)) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(onProgress), this);
}

// `view_` is a plain pointer that holds no reference, so the view must outlive this object.
LoadWatchdog::~LoadWatchdog() { g_signal_handlers_disconnect_by_data(view_, this); }

// Starts the time-out again from now.
void LoadWatchdog::arm() {
  timeout_.reset(g_timeout_source_new(static_cast<guint>(limit_.count())));
  g_source_set_callback(timeout_.get(), onExpired, this, nullptr);
  g_source_attach(timeout_.get(), nullptr);
}

void LoadWatchdog::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<LoadWatchdog*>(data);
  // With a limit of 60000 ms, a commit 50 s into the load moves the deadline to 110 s.
  if (event == WEBKIT_LOAD_FINISHED)
    self->timeout_.reset();
  else
    self->arm();
}

void LoadWatchdog::onProgress(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<LoadWatchdog*>(data);
  // A progress change outside a load must not arm the time-out, as no finish event would follow to
  // clear it.
  if (webkit_web_view_is_loading(self->view_)) self->arm();
}

gboolean LoadWatchdog::onExpired(gpointer data) {
  auto* self = static_cast<LoadWatchdog*>(data);
  const char* uri = webkit_web_view_get_uri(self->view_);
  g_message("load of %s made no progress for %lld ms: stopped", uri ? uri : "",
            static_cast<long long>(self->limit_.count()));
  // Released before the stop: the engine reports the end of the load from
  // inside it, and this source is done.
  g_source_unref(self->timeout_.release());
  if (self->stopping_) self->stopping_();
  webkit_web_view_stop_loading(self->view_);
  // Makes GLib destroy the source, so it fires once.
  return G_SOURCE_REMOVE;
}

}  // namespace brevalo::gtk
