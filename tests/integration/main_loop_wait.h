#pragma once

// Runs the GLib default main context until a condition holds, so a test can
// wait for an asynchronous answer without sleeping. The limit only keeps a
// broken test from hanging; it is not a timing check.

#include <glib.h>

#include <chrono>
#include <functional>

namespace brevalo::test {

inline constexpr std::chrono::milliseconds kMainLoopWaitLimit{30000};

// How often the condition is looked at even when nothing in the main loop
// happened: it may depend on something outside it (a file another process
// writes, work queued by an in-memory fake).
inline constexpr guint kMainLoopRecheckMs = 10;

// Returns whether `done` holds; false means the limit passed first.
inline bool runMainLoopUntil(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = kMainLoopWaitLimit) {
  struct Limit {
    bool passed = false;
    guint source = 0;
    guint recheck = 0;
    ~Limit() {
      if (!passed) g_source_remove(source);
      g_source_remove(recheck);
    }
  } timer;
  timer.recheck = g_timeout_add(
      kMainLoopRecheckMs, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  timer.source = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        static_cast<Limit*>(data)->passed = true;
        return G_SOURCE_REMOVE;
      },
      &timer);
  while (!done() && !timer.passed) g_main_context_iteration(nullptr, TRUE);
  return done();
}

// Runs whatever is ready now (posted completions, finished I/O) without
// waiting for anything else.
inline void drainMainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace brevalo::test
