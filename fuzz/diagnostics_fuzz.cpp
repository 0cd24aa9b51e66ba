// The diagnostics texts: the time stamp is an internet date-time in UTC that
// reads back to the whole second it was taken in; a record holds the
// caller's fields with "event" and "at" set by the recorder; and the status
// report has one line per event of its five, each naming its event and
// listing the record's fields in key order with their plain values.
//
// Input: 8 bytes of time (nanoseconds since the epoch, little-endian), one
// line of event name, then a JSON object: its members are the caller's
// fields, and, read as the preferences, its "diagnostic_..." members are the
// records the report reads.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "fakes/fake_platform.h"
#include "fuzz_support.h"
#include "notifications/diagnostics.h"
#include "notifications/status_report.h"

namespace {

using namespace brevalo;
using fuzz::shown;

const char* const kReportEvents[] = {"notification_permission", "apns_registered",
                                     "push_binding_response", "push_bound", "notification_count"};

bool digits(const std::string& text, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

int number(const std::string& text, std::size_t at, std::size_t count) {
  return std::stoi(text.substr(at, count));
}

void checkTime(std::int64_t nanoseconds) {
  const std::chrono::system_clock::time_point at{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanoseconds))};
  const auto text = iso8601Utc(at);
  const std::string what = std::to_string(nanoseconds) + " ns gives " + shown(text);
  FUZZ_REQUIRE(text.size() == 20 && digits(text, 0, 4) && text[4] == '-' && digits(text, 5, 2) &&
                   text[7] == '-' && digits(text, 8, 2) && text[10] == 'T' && digits(text, 11, 2) &&
                   text[13] == ':' && digits(text, 14, 2) && text[16] == ':' &&
                   digits(text, 17, 2) && text[19] == 'Z',
               what);
  std::tm utc{};
  utc.tm_year = number(text, 0, 4) - 1900;
  utc.tm_mon = number(text, 5, 2) - 1;
  utc.tm_mday = number(text, 8, 2);
  utc.tm_hour = number(text, 11, 2);
  utc.tm_min = number(text, 14, 2);
  utc.tm_sec = number(text, 17, 2);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
  FUZZ_REQUIRE(timegm(&utc) == seconds, what + ", not the second " + std::to_string(seconds));
}

void checkRecord(const std::string& event, const Json& fields, std::int64_t nanoseconds) {
  if (!fields.is_object()) return;
  std::map<std::string, Json> callerFields;
  for (const auto& [key, value] : fields.items()) callerFields[key] = value;
  const std::chrono::system_clock::time_point at{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanoseconds))};
  const auto record = diagnosticRecord(event, callerFields, at);
  FUZZ_REQUIRE(record.is_object(), "no object");
  FUZZ_REQUIRE(
      record.value("event", Json()) == event && record.value("at", Json()) == iso8601Utc(at),
      record.dump(-1, ' ', false, Json::error_handler_t::replace));
  std::size_t kept = 2;
  for (const auto& [key, value] : callerFields) {
    if (key == "event" || key == "at") continue;
    ++kept;
    FUZZ_REQUIRE(record.contains(key) && record.at(key) == value, "field " + shown(key));
  }
  FUZZ_REQUIRE(record.size() == kept, "extra members");
  FUZZ_REQUIRE(diagnosticKey(event) == "diagnostic_" + event, shown(event));
  FUZZ_REQUIRE(diagnosticLogLine(event) == "Brevalo Mac " + event, shown(event));
}

std::string plain(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return value.dump();
}

// Texts without line feeds, so the report's lines can be told apart.
bool singleLine(const Json& record) {
  for (const auto& [key, value] : record.items()) {
    if (key.find('\n') != std::string::npos) return false;
    if (plain(value).find('\n') != std::string::npos) return false;
  }
  return true;
}

void checkReport(const Json& document) {
  if (!document.is_object()) return;
  test::FakePreferences preferences;
  for (const auto& [key, value] : document.items()) preferences.values[key] = value;
  const auto report = notificationStatusReport(preferences);

  for (const char* event : kReportEvents) {
    const auto record = preferences.get(diagnosticKey(event));
    if (record && record->is_object() && !singleLine(*record)) return;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = report.find('\n', start);
    lines.push_back(report.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  FUZZ_REQUIRE(lines.size() == std::size(kReportEvents), shown(report));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string event = kReportEvents[i];
    std::string expected = event + ": ";
    const auto record = preferences.get(diagnosticKey(event));
    if (record && record->is_object()) {
      // nlohmann keeps object members in key order.
      bool first = true;
      for (const auto& [key, value] : record->items()) {
        expected += (first ? "" : ", ") + key + "=" + plain(value);
        first = false;
      }
    }
    FUZZ_REQUIRE(lines[i] == expected, "line " + shown(lines[i]) + ", expected " + shown(expected));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int64_t nanoseconds = 0;
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < 8 && i < size; ++i) raw |= std::uint64_t(data[i]) << (8 * i);
  std::memcpy(&nanoseconds, &raw, sizeof nanoseconds);
  fuzz::Input input(data + std::min<std::size_t>(size, 8), size - std::min<std::size_t>(size, 8));
  const auto event = input.line();
  const Json document = parseJson(input.rest());

  checkTime(nanoseconds);
  if (document.is_discarded()) return 0;
  checkRecord(event, document, nanoseconds);
  checkReport(document);
  return 0;
}
