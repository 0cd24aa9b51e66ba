#include "platform/gtk/glib_main_loop.h"

#include <glib.h>

#include <utility>

namespace brevalo::gtk {
namespace {

using Work = std::function<void()>;

// The heap copy of the work belongs to the source: GLib calls the destroy
// notify when the source is removed, also when the context is torn down
// before the work ran.
void destroyWork(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void GlibMainLoop::post(std::function<void()> work) {
  // Default priority, like the completions of the I/O it often stands in
  // for, so posted work does not wait behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), destroyWork);
}

void GlibMainLoop::repeat(std::chrono::milliseconds interval, std::function<void()> tick) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_CONTINUE;
      },
      new Work(std::move(tick)), destroyWork);
}

}  // namespace brevalo::gtk
