#include "platform/posix/system_clock.h"

#include <uuid/uuid.h>

namespace brevalo {

std::chrono::system_clock::time_point SystemClock::now() {
  return std::chrono::system_clock::now();
}

std::string SystemClock::newUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  return std::string(text, 36);
}

}  // namespace brevalo
