// The name proposed for saving a download: never a path ("/"), never "." or
// "..", never hidden (a leading "."), no control characters and no
// bidirectional controls, and a proposed name proposes itself again.
//
// Input: the suggested name.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "webbridge/downloads.h"

namespace {

using namespace brevalo;
using fuzz::shown;

// U+200E, U+200F, U+202A..U+202E and U+2066..U+2069 in UTF-8.
const char* const kBidiControls[] = {"\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB",
                                     "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6",
                                     "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string suggested(reinterpret_cast<const char*>(data), size);
  const auto name = proposedFileName(suggested);
  const std::string what = shown(suggested) + " gives " + shown(name);

  FUZZ_REQUIRE(name.find('/') == std::string::npos, what);
  FUZZ_REQUIRE(name != "." && name != "..", what);
  FUZZ_REQUIRE(name.empty() || name.front() != '.', what);
  for (unsigned char c : name) FUZZ_REQUIRE(c >= 0x20 && c != 0x7F, what);
  for (const char* control : kBidiControls)
    FUZZ_REQUIRE(name.find(control) == std::string::npos, what + ": a bidirectional control");
  FUZZ_REQUIRE(proposedFileName(name) == name, what + ", which is cleaned further");
  return 0;
}
