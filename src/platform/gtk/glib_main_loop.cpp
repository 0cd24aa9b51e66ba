#include "platform/gtk/glib_main_loop.h"

#include <glib.h>

#include <utility>

#include "platform/gtk/gobject_ptr.h"

namespace brevalo::gtk {
namespace {

using Work = std::function<void()>;

// The heap copy of the work belongs to the source: GLib calls the destroy
// notify when the source is removed, also when the context is torn down
// before the work ran. A source destroyed from inside its own callback
// keeps the work until the callback has returned.
void destroyWork(gpointer data) { delete static_cast<Work*>(data); }

// Owns one attached timeout source; it leaves the context with the handle.
class GlibTimeout final : public RepeatingTimer {
 public:
  explicit GlibTimeout(GUnique<GSource> source) : source_(std::move(source)) {}

 private:
  GUnique<GSource> source_;
};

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

std::unique_ptr<RepeatingTimer> GlibMainLoop::repeat(std::chrono::milliseconds interval,
                                                     std::function<void()> tick) {
  GUnique<GSource> source(g_timeout_source_new(static_cast<guint>(interval.count())));
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_CONTINUE;
      },
      new Work(std::move(tick)), destroyWork);
  g_source_attach(source.get(), nullptr);
  return std::make_unique<GlibTimeout>(std::move(source));
}

}  // namespace brevalo::gtk
