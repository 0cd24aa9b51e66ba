#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace brevalo {

using Json = nlohmann::json;

// `at` as an internet date-time in UTC with whole seconds and a Z zone,
// e.g. 2025-01-31T09:15:02Z, whatever the machine's time zone.
std::string iso8601Utc(std::chrono::system_clock::time_point at);

// The stored record of a diagnostic event: the caller's fields plus "event"
// and "at", which always hold the recorder's values.
Json diagnosticRecord(const std::string& event, const std::map<std::string, Json>& fields,
                      std::chrono::system_clock::time_point at);

// Whether two records hold the same event and fields, whatever their "at".
bool sameApartFromTime(const Json& a, const Json& b);

// The preferences key that holds the latest record of `event`.
std::string diagnosticKey(const std::string& event);

// The system-log line for `event`; the fields are never logged.
std::string diagnosticLogLine(const std::string& event);

}  // namespace brevalo
