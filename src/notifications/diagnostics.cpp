#include "notifications/diagnostics.h"

#include <ctime>

namespace brevalo {

std::string iso8601Utc(std::chrono::system_clock::time_point at) {
  // floor, not a cast: a cast rounds times before the epoch up. The whole
  // seconds are taken from the duration and never turned back into the
  // clock's finer ticks, which overflows near the earliest time point.
  const std::time_t t = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  std::tm utc{};
  char text[64] = "";
  if (gmtime_r(&t, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Json diagnosticRecord(const std::string& event, const std::map<std::string, Json>& fields,
                      std::chrono::system_clock::time_point at) {
  Json record = Json::object();
  for (const auto& [key, value] : fields) record[key] = value;
  record["event"] = event;
  record["at"] = iso8601Utc(at);
  return record;
}

bool sameApartFromTime(const Json& a, const Json& b) {
  if (!a.is_object() || !b.is_object() || a.size() != b.size()) return false;
  if (a.contains("at") != b.contains("at")) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (it.key() == "at") continue;
    auto other = b.find(it.key());
    if (other == b.end() || *other != it.value()) return false;
  }
  return true;
}

std::string diagnosticKey(const std::string& event) { return "diagnostic_" + event; }

std::string diagnosticLogLine(const std::string& event) { return "Brevalo Mac " + event; }

}  // namespace brevalo
