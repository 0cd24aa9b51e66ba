#pragma once

// Shared by the harnesses: reading a fuzz input as a few fields, and failing
// loudly when an invariant does not hold.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace brevalo::fuzz {

// Prints what failed and aborts, so libFuzzer saves the input as a crash and
// the replay test fails on it.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The message is only built when the condition fails.
#define FUZZ_REQUIRE(condition, message)                                                 \
  do {                                                                                   \
    if (!(condition)) ::brevalo::fuzz::fail(std::string(#condition) + ": " + (message)); \
  } while (0)

// Text with its control and non-ASCII bytes escaped, for failure messages.
inline std::string shown(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out + "\"";
}

// A fuzz input read front to back: single bytes that choose among fixed
// cases, lines of text (up to a line feed, which is dropped) and the rest.
// Reading past the end gives zero bytes and empty text, so every input is
// usable and the checked-in seeds stay readable text files.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (text_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(text_.front());
    text_.remove_prefix(1);
    return value;
  }

  std::string line() {
    const auto end = text_.find('\n');
    std::string value(text_.substr(0, end));
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    return value;
  }

  std::string rest() {
    std::string value(text_);
    text_ = {};
    return value;
  }

  bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace brevalo::fuzz
