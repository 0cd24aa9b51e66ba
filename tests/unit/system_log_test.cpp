/*
 * Checks that the log writes each line unchanged, plus a newline, to stderr. A helper points the
 * process's stderr at a temporary file, the test logs two lines, and reading the text puts the
 * real stderr back first.
 */
#include "platform/posix/system_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brevalo {
namespace {

// Sends stderr to a file for the lifetime of the object.
class StderrToFile {
 public:
  StderrToFile() {
    path_ = (std::filesystem::temp_directory_path() / "brevalo-stderr-XXXXXX").string();
    // mkstemp writes the chosen name over the X's, so it needs the string's own buffer; path_ then
    // names the real file for reading and unlinking.
    int fd = mkstemp(path_.data());
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrToFile() {
    restore();
    unlink(path_.c_str());
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    // Makes a second restore, from the destructor after text(), do nothing.
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST(PosixSystemLogTest, LinesReachStderrVerbatimEvenWithPercentSigns) {
  StderrToFile capture;
  {
    PosixSystemLog log;
    log.line("Brevalo Mac notification_count");
    log.line("APNs: %s %n %d 100% done");
  }
  EXPECT_EQ(capture.text(), "Brevalo Mac notification_count\nAPNs: %s %n %d 100% done\n");
}

}  // namespace
}  // namespace brevalo
