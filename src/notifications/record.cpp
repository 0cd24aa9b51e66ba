// Recording diagnostic events: one system-log line and the latest record of
// the event in the preferences store.

#include "notifications/diagnostics.h"
#include "shell/app_delegate.h"

namespace brevalo {

namespace {

// How long a record whose only change is its time may wait in memory
// before the preferences file follows.
constexpr std::chrono::seconds kDeferredWriteDelay{60};

}  // namespace

void AppDelegate::recordDiagnostic(const std::string& event, DiagnosticFields fields) {
  platform_.log.line(diagnosticLogLine(event));
  storeDiagnostic(event, fields);
}

void AppDelegate::storeDiagnostic(const std::string& event, const DiagnosticFields& fields) {
  const auto now = platform_.clock.now();
  auto record = diagnosticRecord(event, fields, now);
  const auto key = diagnosticKey(event);
  const auto stored = platform_.preferences.get(key);
  if (!stored || !sameApartFromTime(*stored, record))
    return platform_.preferences.set(key, std::move(record));
  // Only "at" moved: readers in this process see the new record at once; the
  // file gets it with the next write, or a minute later at the latest.
  platform_.preferences.setDeferred(key, std::move(record));
  if (!deferredSince_) deferredSince_ = now;
}

void AppDelegate::flushPreferencesWhenDue() {
  if (!deferredSince_) return;
  const auto now = platform_.clock.now();
  // A clock set back counts as the minute having passed.
  if (now >= *deferredSince_ && now - *deferredSince_ < kDeferredWriteDelay) return;
  platform_.preferences.flush();
  deferredSince_.reset();
}

}  // namespace brevalo
