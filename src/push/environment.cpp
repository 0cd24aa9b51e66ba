#include "push/environment.h"

#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "shell/app_delegate.h"

namespace brevalo {

namespace {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Latin-1 text to UTF-8: every byte is one character.
std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Deeper than any provisioning profile nests. libplist builds and frees its
// nodes recursively, so a property list nested a few hundred thousand deep
// would exhaust the stack.
constexpr int kPlistDepthLimit = 64;

// Whether the elements of `xml` nest deeper than `limit`: a start tag opens a
// level unless it ends in "/>", an end tag closes one; declarations,
// comments and CDATA open none (tags written inside them may count, which
// only errs towards refusing).
bool nestsDeeperThan(std::string_view xml, int limit) {
  int depth = 0;
  for (auto open = xml.find('<'); open != std::string_view::npos; open = xml.find('<', open + 1)) {
    if (open + 1 == xml.size()) break;
    const char next = xml[open + 1];
    if (next == '/') {
      --depth;
      continue;
    }
    if (next == '?' || next == '!') continue;
    const auto close = xml.find('>', open);
    if (close == std::string_view::npos) break;
    if (xml[close - 1] == '/') continue;
    if (++depth > limit) return true;
  }
  return false;
}

}  // namespace

std::string pushEnvironmentFromProfile(std::string_view bytes) {
  const std::string production = "production";
  const auto start = bytes.find("<?xml");
  const auto end = bytes.find("</plist>");
  if (start == std::string_view::npos || end == std::string_view::npos) return production;
  const auto stop = end + std::string_view("</plist>").size();
  if (stop <= start) return production;  // the end marker comes before the start
  if (nestsDeeperThan(bytes.substr(start, stop - start), kPlistDepthLimit)) return production;
  const auto xml = latin1ToUtf8(bytes.substr(start, stop - start));

  plist_t raw = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &raw);
  PlistPtr root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return production;
  plist_t entitlements = plist_dict_get_item(root.get(), "Entitlements");
  if (!entitlements || plist_get_node_type(entitlements) != PLIST_DICT) return production;
  plist_t aps = plist_dict_get_item(entitlements, "com.apple.developer.aps-environment");
  if (!aps || plist_get_node_type(aps) != PLIST_STRING) return production;
  // Read with its length: the text may hold a NUL byte, which the C-string
  // getter of libplist refuses with an assertion.
  std::uint64_t length = 0;
  const char* value = plist_get_string_ptr(aps, &length);
  return value && std::string_view(value, length) == "development" ? "sandbox" : production;
}

std::string AppDelegate::pushEnvironment() {
  auto path = platform_.desktop.resourcePath("embedded.provisionprofile");
  if (!path) return "production";
  std::ifstream file(*path, std::ios::binary);
  if (!file) return "production";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (!file && !file.eof()) return "production";
  return pushEnvironmentFromProfile(bytes.str());
}

}  // namespace brevalo
