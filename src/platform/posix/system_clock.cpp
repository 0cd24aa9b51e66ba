/*
 * Answers the current time, the local zone's offset from UTC at a given instant, and new random
 * UUIDs in upper case.
 */
#include "platform/posix/system_clock.h"

#include <uuid/uuid.h>

#include <ctime>

namespace brevalo {

std::chrono::system_clock::time_point SystemClock::now() {
  return std::chrono::system_clock::now();
}

std::chrono::seconds SystemClock::utcOffset(std::chrono::system_clock::time_point at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  if (!localtime_r(&t, &local)) return std::chrono::seconds(0);
  // Positive east of UTC and with daylight saving counted: UTC+2 gives 7200.
  return std::chrono::seconds(local.tm_gmtoff);
}

std::string SystemClock::newUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string(text, 36);
}

}  // namespace brevalo
