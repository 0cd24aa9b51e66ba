// Recording diagnostic events: one system-log line and the latest record of
// the event in the preferences store.

#include "notifications/diagnostics.h"
#include "shell/app_delegate.h"

namespace brevalo {

void AppDelegate::recordDiagnostic(const std::string& event, DiagnosticFields fields) {
  platform_.log.line(diagnosticLogLine(event));
  platform_.preferences.set(diagnosticKey(event),
                            diagnosticRecord(event, fields, platform_.clock.now()));
}

}  // namespace brevalo
