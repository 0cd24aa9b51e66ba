// The name proposed for saving a download: never a path ("/"), never "." or
// "..", never hidden (a leading "."), valid UTF-8 (GTK's file chooser takes
// nothing else), no character that does not show, and a proposed name
// proposes itself again. Which characters do not show is read from GLib's
// Unicode tables, not from the program's: the general categories Cc
// (controls), Cf (format characters) and the line and paragraph separators.
// For a suggested name in valid UTF-8, the proposal is the name's last path
// component with exactly those characters and the leading dots removed.
//
// Input: the suggested name.

#include <glib.h>

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "webbridge/downloads.h"

namespace {

using namespace brevalo;
using fuzz::shown;

bool showsNothing(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// What the name must be when the suggestion is valid UTF-8, worked out with
// GLib alone.
std::string expectedName(const std::string& suggested) {
  std::string kept;
  for (const char* p = suggested.c_str(); p < suggested.c_str() + suggested.size();
       p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (showsNothing(c)) continue;
    char buffer[6];
    kept.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
  }
  while (!kept.empty() && kept.back() == '/') kept.pop_back();
  if (const auto slash = kept.rfind('/'); slash != std::string::npos) kept.erase(0, slash + 1);
  const auto start = kept.find_first_not_of('.');
  return start == std::string::npos ? std::string() : kept.substr(start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string suggested(reinterpret_cast<const char*>(data), size);
  const auto name = proposedFileName(suggested);
  const std::string what = shown(suggested) + " gives " + shown(name);

  FUZZ_REQUIRE(name.find('/') == std::string::npos, what);
  FUZZ_REQUIRE(name != "." && name != "..", what);
  FUZZ_REQUIRE(name.empty() || name.front() != '.', what);
  FUZZ_REQUIRE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr),
               what + ": not UTF-8");
  for (const char* p = name.c_str(); *p; p = g_utf8_next_char(p)) {
    FUZZ_REQUIRE(!showsNothing(g_utf8_get_char(p)),
                 what + ": U+" + std::to_string(g_utf8_get_char(p)) + " (decimal) does not show");
  }
  FUZZ_REQUIRE(proposedFileName(name) == name, what + ", which is cleaned further");
  // A NUL is valid UTF-8 to GLib only as the end of the text.
  if (g_utf8_validate(suggested.data(), static_cast<gssize>(suggested.size()), nullptr))
    FUZZ_REQUIRE(name == expectedName(suggested),
                 what + ", expected " + shown(expectedName(suggested)));
  return 0;
}
