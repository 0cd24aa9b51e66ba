// The preferences file: whatever bytes it holds, loading either keeps every
// key it names (and leaves the file alone) or moves those bytes, unchanged,
// to exactly one kept-aside file and starts empty. Either way the next change
// is written and read back by the next start, with the loaded keys kept.
//
// Input: the bytes of preferences.json. Each run uses the same scratch
// directory (in /dev/shm when there is one, so the flushes cost nothing),
// emptied first.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "common/json_text.h"
#include "fuzz_support.h"
#include "platform/posix/json_preferences.h"

namespace {

using namespace brevalo;
using fuzz::shown;
namespace fs = std::filesystem;

class DroppedLog : public SystemLog {
 public:
  void line(const std::string&) override {}
};

// 2025-01-31T09:15:02Z, so the kept-aside name is known.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1738314902));
constexpr const char* kAsideName = "preferences.json.broken-20250131T091502Z";
constexpr const char* kWrittenKey = "fuzz-written";

fs::path makeScratch() {
  std::error_code error;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path parent = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::path(tmp && *tmp ? tmp : "/tmp");
  std::string pattern = (parent / "brevalo-preferences-fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    fuzz::fail("cannot create a scratch directory in " + parent.string());
  return pattern;
}

// Never destroyed, so the exit handler can still remove it.
const fs::path& scratch() {
  static const fs::path* const directory = [] {
    const auto* made = new fs::path(makeScratch());
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return *directory;
}

std::vector<std::string> fileNames(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += " " + name;
  return text;
}

void requireKeys(const JsonPreferences& preferences, const Json& document,
                 const std::string& what) {
  for (const auto& [key, value] : document.items()) {
    if (key == kWrittenKey) continue;
    const auto stored = preferences.get(key);
    FUZZ_REQUIRE(stored && *stored == value, what + ": key " + shown(key) + " lost or changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& directory = scratch();
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(directory / "preferences.json", std::ios::binary);
    out << bytes;
  }

  const Json parsed = parseJson(bytes);
  const bool usable = !parsed.is_discarded() && parsed.is_object();
  DroppedLog log;
  auto now = [] { return kNow; };
  {
    JsonPreferences preferences(directory, now, &log);
    const auto names = fileNames(directory);
    if (usable) {
      FUZZ_REQUIRE(names == std::vector<std::string>{"preferences.json"}, listed(names));
      FUZZ_REQUIRE(contents(directory / "preferences.json") == bytes, "the loaded file changed");
      requireKeys(preferences, parsed, "on load");
    } else {
      FUZZ_REQUIRE(names == std::vector<std::string>{kAsideName},
                   "an unusable file leaves" + listed(names));
      FUZZ_REQUIRE(contents(directory / kAsideName) == bytes, "the kept-aside copy differs");
      FUZZ_REQUIRE(!preferences.get("selectedService"), "an unusable file gave values");
    }
    preferences.set(kWrittenKey, Json{{"written", true}});
  }

  JsonPreferences again(directory, now, &log);
  const auto names = fileNames(directory);
  const auto expected = usable ? std::vector<std::string>{"preferences.json"}
                               : std::vector<std::string>{"preferences.json", kAsideName};
  FUZZ_REQUIRE(names == expected, "after a write:" + listed(names));
  FUZZ_REQUIRE(again.get(kWrittenKey) == Json({{"written", true}}), "the written value is gone");
  if (usable) requireKeys(again, parsed, "after a write");
  return 0;
}
