/*
 * Runs JsonPreferences against a real directory, judging it by what a second store reads back and
 * by the bytes, names, modes and inode numbers found on disk. The fixture gives each test its own
 * root, a pinned clock and a log that records. Most tests change one store, let it go out of scope
 * and then open another on the same directory, so the second can only know what reached the file.
 * The rest watch the file while a store is still alive, or kill a writing process and inspect what
 * it left.
 */
#include "platform/posix/json_preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace brevalo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2026-12-16T06:50:00Z
system_clock::time_point pinnedNow() { return sys_days{year{2026} / 12 / 16} + 6h + 50min; }
// The suffix is the time from pinnedNow in compact UTC form, 06:50:00 on 16 December 2026 giving
// 20261216T065000Z, so the two must change together.
constexpr const char* kAsideName = "preferences.json.broken-20261216T065000Z";

// Keeps the logged lines in memory. Stores get a pointer to it, so it has to outlive them; as a
// fixture member it does.
class RecordingLog : public SystemLog {
 public:
  void line(const std::string& text) override { lines.push_back(text); }
  // Searches for a part of a line, so tests can require that a file name is reported without
  // fixing the wording around it.
  bool mentions(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// A file that cannot be opened reads as an empty string, the same as an empty file, so check
// existence separately where that matters.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Does not create parent directories; callers make them first. The stream closes on return, so the
// bytes are in the file before a store opens it.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns a set because directory iteration has no fixed order. Hidden files are included, so a
// leftover temporary file shows up whatever its name.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class JsonPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so it needs a writable buffer, and root_ may
    // only be taken from it after the call.
    std::string pattern = (fs::temp_directory_path() / "brevalo-prefs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Neither of these two levels is created here. Tests that place files in dir_ beforehand must
    // create it; in the others the store has to.
    dir_ = root_ / "config" / "brevalo";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call builds a separate store on the same directory, clock and log, which is how tests
  // simulate a restart.
  JsonPreferences open() { return JsonPreferences(dir_, &pinnedNow, &log_); }

  fs::path root_;
  fs::path dir_;
  RecordingLog log_;
};

TEST_F(JsonPreferencesTest, EveryValueKindSurvivesANewInstance) {
  // A braced list whose elements are all pairs starting with a string becomes an object. Empty
  // containers are spelled out because bare braces would give null. The two integer limits would
  // lose digits if they passed through a double.
  const std::map<std::string, Json> values = {
      {"text", "Bildirim durumu — \"tırnak\"\nsatır"},
      {"empty_text", ""},
      {"int_max", std::numeric_limits<std::int64_t>::max()},
      {"int_min", std::numeric_limits<std::int64_t>::min()},
      {"zero", 0},
      {"yes", true},
      {"no", false},
      {"map", {{"a", {{"b", Json::array({1, "x", false})}}}, {"token", "abc"}}},
      {"empty_map", Json::object()},
      {"list", Json::array({{{"service", "ev"}, {"has_sound", true}}})},
      {"empty_list", Json::array()},
  };
  {
    // The block ends this store before the next one opens, so the values below come from the file
    // and not from shared memory.
    auto prefs = open();
    for (const auto& [key, value] : values) prefs.set(key, value);
  }
  auto reopened = open();
  for (const auto& [key, value] : values) {
    SCOPED_TRACE(key);
    auto got = reopened.get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, value);
    EXPECT_EQ(got->is_boolean(), value.is_boolean());
    EXPECT_EQ(got->is_string(), value.is_string());
  }
  EXPECT_EQ(reopened.getString("text"), values.at("text").get<std::string>());
  // getString does not convert: the stored number 0 gives no value rather than the text "0".
  EXPECT_EQ(reopened.getString("zero"), std::nullopt);
  EXPECT_EQ(reopened.get("never_set"), std::nullopt);
}

TEST_F(JsonPreferencesTest, RemovedKeyStaysGoneAndOthersStay) {
  {
    auto prefs = open();
    prefs.set("pushToken", "abc");
    prefs.set("selectedService", "ev");
    prefs.remove("pushToken");
    // Removing a key that was never set is allowed and leaves the others alone.
    prefs.remove("not_there");
    EXPECT_EQ(prefs.get("pushToken"), std::nullopt);
  }
  auto reopened = open();
  EXPECT_EQ(reopened.get("pushToken"), std::nullopt);
  EXPECT_EQ(reopened.getString("selectedService"), "ev");
}

TEST_F(JsonPreferencesTest, CreatesMissingDirectoryPrivatelyAndLeavesNoTemporaryFiles) {
  auto prefs = open();
  EXPECT_FALSE(fs::exists(dir_));  // nothing is written just by opening
  prefs.set("installationID", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");

  struct stat dirStat {};
  ASSERT_EQ(stat(dir_.c_str(), &dirStat), 0);
  // The mask drops the file type bits, leaving only permissions: the owner alone may enter the
  // directory or, below, read and write the file.
  EXPECT_EQ(dirStat.st_mode & 0777, 0700u);
  struct stat fileStat {};
  ASSERT_EQ(stat(prefs.file().c_str(), &fileStat), 0);
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  // Comparing the whole set of names catches a temporary file that a write left behind.
  EXPECT_EQ(namesIn(dir_), std::set<std::string>{"preferences.json"});

  Json onDisk = Json::parse(readFile(prefs.file()));
  EXPECT_EQ(onDisk, Json({{"installationID", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"}}));
}

// The top level must be an object, so an array or a bare string counts as damaged although it is
// valid JSON. Each case expects the original bytes under the aside name, a log line naming that
// file, and a store that can be written and reopened as usual.
TEST_F(JsonPreferencesTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The garbage case passes its length, 3 bytes plus 15 characters, because its leading zero byte
  // would otherwise end the string at once.
  const std::vector<Case> cases = {
      {"garbage", std::string("\x00\xff\xfe"
                              "not json at all",
                              18)},
      {"truncated", R"({"selectedService": "ev", "pushToken": "ab)"},
      {"array", R"(["selectedService", "ev"])"},
      {"bare text", R"("ev")"},
      {"empty", ""},
      {"invalid utf-8 inside a string", "{\"selectedService\": \"\xc3\x28\"}"},
      {"nested 100000 deep", R"({"selectedService": "ev", "x": )" + std::string(100000, '[') +
                                 std::string(100000, ']') + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the aside name used by the previous case. With the pinned clock the name would be the
    // same again, and the new file would get a numbered suffix instead.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    writeFile(dir_ / "preferences.json", c.bytes);
    // Without this, a line logged for an earlier case could satisfy the check below.
    log_.lines.clear();

    {
      auto prefs = open();
      EXPECT_EQ(prefs.get("selectedService"), std::nullopt);
      EXPECT_FALSE(fs::exists(prefs.file()));
      EXPECT_EQ(readFile(dir_ / kAsideName), c.bytes);
      EXPECT_TRUE(log_.mentions(kAsideName));
      prefs.set("selectedService", "pos");
    }
    auto reopened = open();
    EXPECT_EQ(reopened.getString("selectedService"), "pos");
    // Neither the write nor the second opening touches the copy kept aside.
    EXPECT_EQ(readFile(dir_ / kAsideName), c.bytes);
  }
}

// The plain name and the one ending in .1 are taken, so the damaged file has to move to .2, the
// first free number.
TEST_F(JsonPreferencesTest, KeptAsideFileNeverReplacesAnEarlierOne) {
  fs::create_directories(dir_);
  writeFile(dir_ / kAsideName, "first");
  writeFile(dir_ / (std::string(kAsideName) + ".1"), "second");
  writeFile(dir_ / "preferences.json", "{third");

  auto prefs = open();
  EXPECT_EQ(readFile(dir_ / kAsideName), "first");
  EXPECT_EQ(readFile(dir_ / (std::string(kAsideName) + ".1")), "second");
  EXPECT_EQ(readFile(dir_ / (std::string(kAsideName) + ".2")), "{third");
  EXPECT_FALSE(fs::exists(prefs.file()));
}

// A regular file where a directory should be makes every write fail, even
// for root.
TEST_F(JsonPreferencesTest, FailedWriteKeepsTheValueAndIsRetriedOnTheNextChange) {
  // This takes the place of the parent of dir_, so the store cannot create its directory.
  writeFile(root_ / "config", "a file, not a directory");

  auto prefs = open();
  EXPECT_NO_THROW(prefs.set("selectedService", "ev"));
  // The value is served from memory although nothing reached the disk.
  EXPECT_EQ(prefs.getString("selectedService"), "ev");
  EXPECT_TRUE(log_.mentions("preferences.json"));
  EXPECT_NO_THROW(prefs.remove("selectedService"));
  EXPECT_EQ(prefs.get("selectedService"), std::nullopt);
  EXPECT_NO_THROW(prefs.set("selectedService", "pos"));

  // Once writing works again, setting the same value still saves it.
  fs::remove(root_ / "config");
  // The store already holds "pos", and an unchanged value is normally not written. The earlier
  // failed write must therefore still count as pending for this call to save it.
  prefs.set("selectedService", "pos");
  // prefs is still alive here, so only a save made by set itself can be seen by the second store.
  EXPECT_EQ(open().getString("selectedService"), "pos");
}

// An unchanged inode number shows that no write took place, since a write puts a new file in place
// of the old one. The last part proves that the check can notice a write at all.
TEST_F(JsonPreferencesTest, SettingAnUnchangedValueDoesNotRewriteTheFile) {
  auto prefs = open();
  prefs.set("diagnostic_delivered", Json::array());
  struct stat before {};
  ASSERT_EQ(stat(prefs.file().c_str(), &before), 0);

  prefs.set("diagnostic_delivered", Json::array());
  struct stat same {};
  ASSERT_EQ(stat(prefs.file().c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);

  prefs.set("diagnostic_delivered", Json::array({{{"service", "ev"}, {"has_sound", false}}}));
  struct stat changed {};
  ASSERT_EQ(stat(prefs.file().c_str(), &changed), 0);
  EXPECT_NE(changed.st_ino, before.st_ino);
}

// The inode of the file; every write replaces the file with a new one.
ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  // Gives 0 when the file is missing, so two missing files compare equal. Callers compare only
  // after a write has created the file.
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Parsing without exceptions turns missing or malformed text into a discarded value, so a bad file
// fails a comparison instead of throwing out of the test.
Json fileContent(const fs::path& path) { return Json::parse(readFile(path), nullptr, false); }

const Json kCountRecord = {
    {"event", "notification_count"}, {"count", 2}, {"at", "2026-12-16T06:50:02Z"}};

// setDeferred changes what get returns at once but leaves the file alone until flush. The inode
// number tells at each step whether a write happened.
TEST_F(JsonPreferencesTest, DeferredValueWaitsInMemoryUntilFlushed) {
  auto prefs = open();
  prefs.set("installationID", "ID");
  const auto written = inodeOf(prefs.file());

  prefs.setDeferred("diagnostic_notification_count", kCountRecord);
  EXPECT_EQ(prefs.get("diagnostic_notification_count"), kCountRecord);
  // Setting what a key holds writes nothing, also while a change waits.
  prefs.set("installationID", "ID");
  EXPECT_EQ(inodeOf(prefs.file()), written);
  // The waiting key is absent from the file even though get already returns it.
  EXPECT_EQ(fileContent(prefs.file()), Json({{"installationID", "ID"}}));

  prefs.flush();
  EXPECT_NE(inodeOf(prefs.file()), written);
  EXPECT_EQ(fileContent(prefs.file()),
            Json({{"installationID", "ID"}, {"diagnostic_notification_count", kCountRecord}}));

  // Nothing waits: neither a flush nor deferring the value held writes.
  const auto flushed = inodeOf(prefs.file());
  prefs.flush();
  prefs.setDeferred("diagnostic_notification_count", kCountRecord);
  prefs.flush();
  EXPECT_EQ(inodeOf(prefs.file()), flushed);
}

// The deferred value must ride along with a write made for another key, or be saved when the store
// is destroyed. The file is read twice: before the store ends, where `writes` says whether the
// value is there yet, and afterwards, where it must equal `expected`.
TEST_F(JsonPreferencesTest, DeferredValueGoesWithTheNextWriteOrTheStoresEnd) {
  struct Case {
    const char* name;
    std::function<void(JsonPreferences&)> then;
    bool writes;  // `then` writes the file itself
    Json expected;
  };
  const Case cases[] = {
      {"another key set",
       [](JsonPreferences& p) { p.set("selectedService", "ev"); },
       true,
       {{"pushToken", "abc"},
        {"selectedService", "ev"},
        {"diagnostic_notification_count", kCountRecord}}},
      {"a key removed",
       [](JsonPreferences& p) { p.remove("pushToken"); },
       true,
       {{"diagnostic_notification_count", kCountRecord}}},
      {"the store ends",
       [](JsonPreferences&) {},
       false,
       {{"pushToken", "abc"}, {"diagnostic_notification_count", kCountRecord}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    {
      auto prefs = open();
      prefs.set("pushToken", "abc");
      prefs.setDeferred("diagnostic_notification_count", kCountRecord);
      c.then(prefs);
      EXPECT_EQ(fileContent(prefs.file()).contains("diagnostic_notification_count"), c.writes);
    }
    EXPECT_EQ(fileContent(dir_ / "preferences.json"), c.expected);
  }
}

// The tag lets a reader rebuild the full value: round 2, write 27 gives "2:27:" and 262144 times
// the letter b. The size makes it likelier that a kill lands in the middle of a write.
std::string bigValue(int round, int write) {
  std::string tag = std::to_string(round) + ":" + std::to_string(write) + ":";
  return tag + std::string(1 << 18, static_cast<char>('a' + write % 26));
}

// A writer killed at arbitrary points leaves a file that parses and holds
// every key, with a value it finished writing or was writing.
TEST_F(JsonPreferencesTest, KilledWriterNeverLeavesATornFile) {
  // This store ends with the statement. Its key must survive the rewrites made by the child
  // processes below.
  open().set("installationID", "KEEP-ME");

  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Runs through 1 to 4, round 6 giving 3, so that the kills come after different numbers of
    // writes.
    const int confirmed = 1 + round % 4;  // writes the child finished before the kill
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit or the signal, so it never returns into the test
    // framework or removes the parent's directory.
    if (child == 0) {
      close(ready[0]);
      JsonPreferences prefs(dir_, &pinnedNow, nullptr);
      for (int i = 0;; ++i) {
        prefs.set("big", bigValue(round, i));
        char done = 'w';
        // Sent only after set has returned, so one byte in the pipe stands for one finished write.
        if (write(ready[1], &done, 1) != 1) _exit(1);
      }
    }
    // The parent must give up its own write end, or read would block forever if the child died
    // early.
    close(ready[1]);
    int seen = 0;
    char byte;
    while (seen < confirmed && read(ready[0], &byte, 1) == 1) ++seen;
    kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the child is gone before the file is read, and reaps it.
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_EQ(seen, confirmed) << "the writer stopped on its own";

    Json onDisk = Json::parse(readFile(dir_ / "preferences.json"), nullptr, false);
    ASSERT_TRUE(onDisk.is_object());
    EXPECT_EQ(onDisk.value("installationID", ""), "KEEP-ME");
    ASSERT_TRUE(onDisk.contains("big") && onDisk["big"].is_string());
    const std::string big = onDisk["big"].get<std::string>();
    int r = -1, w = -1;
    ASSERT_EQ(std::sscanf(big.c_str(), "%d:%d:", &r, &w), 2);
    EXPECT_EQ(r, round);
    // Writes count from 0, so with 3 confirmed the last finished one is number 2. The child runs
    // on until the signal arrives, so a higher number is fine.
    EXPECT_GE(w, confirmed - 1);
    // Rebuilding the value from its tag exposes a file that is cut short or mixes two writes.
    EXPECT_EQ(big, bigValue(r, w));
  }
}

// An unset, empty or relative XDG_CONFIG_HOME is passed over in favour of .config under HOME.
TEST(JsonPreferencesDirectoryTest, FollowsXdgConfigHomeOnlyWhenAbsolute) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"/srv/cfg", "/home/ayse", "/srv/cfg/brevalo"},
      {nullptr, "/home/ayse", "/home/ayse/.config/brevalo"},
      {"", "/home/ayse", "/home/ayse/.config/brevalo"},
      {"relative/cfg", "/home/ayse", "/home/ayse/.config/brevalo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    // A lookup passed in place of the real one keeps the test independent of the process
    // environment. Null means unset, which differs from the empty string.
    auto getenv = [&](const char* name) -> const char* {
      if (std::string(name) == "XDG_CONFIG_HOME") return c.xdg;
      if (std::string(name) == "HOME") return c.home;
      return nullptr;
    };
    EXPECT_EQ(JsonPreferences::defaultDirectory(getenv), fs::path(c.expected));
  }
}

}  // namespace
}  // namespace brevalo
