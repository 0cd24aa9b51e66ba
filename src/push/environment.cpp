#include "push/environment.h"

#include <plist/plist.h>

#include <cstdlib>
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

}  // namespace

std::string pushEnvironmentFromProfile(std::string_view bytes) {
  const std::string production = "production";
  const auto start = bytes.find("<?xml");
  const auto end = bytes.find("</plist>");
  if (start == std::string_view::npos || end == std::string_view::npos) return production;
  const auto stop = end + std::string_view("</plist>").size();
  if (stop <= start) return production;  // the end marker comes before the start
  const auto xml = latin1ToUtf8(bytes.substr(start, stop - start));

  plist_t raw = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &raw);
  PlistPtr root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return production;
  plist_t entitlements = plist_dict_get_item(root.get(), "Entitlements");
  if (!entitlements || plist_get_node_type(entitlements) != PLIST_DICT) return production;
  plist_t aps = plist_dict_get_item(entitlements, "com.apple.developer.aps-environment");
  if (!aps || plist_get_node_type(aps) != PLIST_STRING) return production;
  char* value = nullptr;
  plist_get_string_val(aps, &value);
  std::unique_ptr<char, decltype(&std::free)> text(value, &std::free);
  return text && std::string_view(text.get()) == "development" ? "sandbox" : production;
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
