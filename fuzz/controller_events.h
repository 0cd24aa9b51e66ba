#pragma once

// The vocabulary of the controller fuzzer: how input bytes become the world
// the controller starts in and the events it then receives.
//
// An input is read front to back, one byte at a time. The first three bytes
// set up the world (see `Setup`); after them every event is one opcode byte
// (`Op`, taken modulo its count) followed by the bytes of its arguments.
// Once the input runs out every read gives 0, so any prefix of an input is
// an input too, and a seed can be written by hand.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevalo::fuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& table) {
    return table[byte() % N];
  }
  // A length byte (at most `maxLength`), then that many bytes.
  std::string text(std::size_t maxLength) {
    const std::size_t length = byte() % (maxLength + 1);
    std::string out;
    for (std::size_t i = 0; i < length && !empty(); ++i) out += static_cast<char>(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Setup byte 0: what the secret store holds at launch (low three bits) and
// how it behaves (bit 3: reads fail, bit 4: writes fail, bit 5: calls wait
// until an event releases them).
// Setup byte 1: the service chosen in an earlier run (index into kSelected).
// Setup byte 2: bit 0: a push token is already stored; bit 1: the
// installation id is already stored; bit 2: notification permission denied.

// The session tokens the service hands out. Nothing else in an input can
// spell the marker (free text from the input has its 'A's lowered), so
// finding it anywhere it must not be is a real leak.
inline constexpr std::string_view kTokenMarker = "tok-AAAAAAAAAAAAAAAA";
inline std::string token(unsigned n) { return std::string(kTokenMarker) + std::to_string(n % 8); }

// Free text from the input, with the token marker made unspellable.
inline std::string freeText(std::string text) {
  for (char& c : text) {
    if (c == 'A') c = 'a';
    if (c == '\\') c = '/';  // no JSON escape can spell it either
  }
  return text;
}

inline constexpr const char* kOrigin = "https://app.brevalo.com.tr";

// Vault contents at launch (setup byte 0, low three bits). The items are
// filled in by the harness with the tokens above.
enum class VaultStart : std::uint8_t {
  none,
  customerAndStaff,
  withRevoked,
  garbage,
  wrongShape,
  emptyObject,
  array,
  withoutToken
};

inline constexpr std::array<const char*, 8> kSelected = {nullptr, "esya", "evcil",  "adisyon",
                                                         "paket", "all",  "ceppos", "x"};

enum class Op : std::uint8_t {
  drain,          // run everything queued on the main loop
  tick,           // the repeating timer fires
  becomeActive,   // the application becomes active
  reopen,         // the application is opened again
  action,         // a menu or button action: byte = index into kActions
  pageFinished,   // byte: view (bit 0) and URL index (rest); see kUrls
  navigate,       // byte: view; byte: URL; byte: flags (link, gesture, download)
  newWindow,      // byte: URL; accepted ones navigate `web`
  scriptMessage,  // bytes: name, body, frame
  answerRequest,  // bytes: which pending request, status, body
  failRequest,    // byte: which pending request; it gets no response
  vaultRelease,   // the oldest waiting secret-store call is carried out
  vaultMode,      // byte: bit 0 reads fail, bit 1 writes fail, bit 2 calls wait
  answerAlert,    // byte: the button of the oldest alert (0, 1 or dismissed)
  processGone,    // byte: which view's web process died
  clockAdvance,   // byte: how far the clock moves (kClockSteps)
  pushToken,      // byte: 0 registration failed, else a token of that many bytes
  notification,   // bytes: open or present, service, path
  pageDialog,     // byte: download, open panel, alert or confirm
  answerPanel,    // byte: which panel and what it answers
  count
};

inline constexpr std::array<const char*, static_cast<int>(Op::count)> kOpNames = {
    "drain",        "tick",         "becomeActive", "reopen",        "action",
    "pageFinished", "navigate",     "newWindow",    "scriptMessage", "answerRequest",
    "failRequest",  "vaultRelease", "vaultMode",    "answerAlert",   "processGone",
    "clockAdvance", "pushToken",    "notification", "pageDialog",    "answerPanel"};

// URLs pages finish on and navigations ask for: the service's own pages
// (with and without a feed), its sign-in, logout and blocked pages, payment,
// local pages, outside links and malformed text. The last entry is free
// text from the input under the service origin.
inline constexpr std::array<const char*, 40> kUrls = {
    "https://app.brevalo.com.tr/musteri-hesabim?service=esya",
    "https://app.brevalo.com.tr/musteri-hesabim?service=evcil",
    "https://app.brevalo.com.tr/musteri-hesabim",
    "https://app.brevalo.com.tr/musteri-destek/talep",
    "https://app.brevalo.com.tr/yonetim/masa?sid=41",
    "https://app.brevalo.com.tr/garson/?sid=",
    "https://app.brevalo.com.tr/mutfak/x?sid=a%26b&sid=2",
    "https://app.brevalo.com.tr/paket/isletme/7",
    "https://app.brevalo.com.tr/paket/kurye/9/",
    "https://app.brevalo.com.tr/ws/esya",
    "https://app.brevalo.com.tr/giris",
    "https://app.brevalo.com.tr/musteri-giris?service=esya&app=ios",
    "https://app.brevalo.com.tr/musteri-giris/",
    "https://app.brevalo.com.tr/cikis",
    "https://app.brevalo.com.tr/musteri-cikis",
    "https://app.brevalo.com.tr/",
    "https://app.brevalo.com.tr",
    "https://app.brevalo.com.tr/musteri-kayit",
    "https://app.brevalo.com.tr/abonelik/plan",
    "https://app.brevalo.com.tr:443/musteri-hesabim?service=esya",
    "https://app.brevalo.com.tr:8443/musteri-hesabim",
    "https://APP.brevalo.com.tr/musteri-hesabim",
    "http://app.brevalo.com.tr/musteri-hesabim",
    "https://app.brevalo.com.tr.evil.example/musteri-hesabim",
    "https://user@app.brevalo.com.tr/musteri-hesabim",
    "https://app.brevalo.com.tr/%2e%2e/musteri-hesabim",
    "https://app.brevalo.com.tr/musteri-hesabim?service=esya#[x]",
    "https://app.brevalo.com.tr/a b",
    "https://odeme.example.com.tr/pay?id=1",
    "blob:https://app.brevalo.com.tr/5a1c",
    "about:blank",
    "file:///res/home.html",
    "file:///res/login.html",
    "file:///res/../etc/passwd",
    "file:///etc/passwd",
    "https://www.example.com/",
    "mailto:a@example.com?attach=/etc/passwd",
    "tel:+90 212 000",
    "%%%",
    nullptr,  // free text
};

// Workspaces the service answers with: its own pages, and some it must not.
inline constexpr std::array<const char*, 8> kWorkspaces = {
    "https://app.brevalo.com.tr/musteri-hesabim?service=esya",
    "https://app.brevalo.com.tr/ws/evcil",
    "https://app.brevalo.com.tr/yonetim/masa?sid=41",
    "https://app.brevalo.com.tr/paket/kurye/9",
    "https://www.example.com/ws",
    "http://app.brevalo.com.tr/ws",
    "",
    "https://app.brevalo.com.tr:8443/ws",
};

inline constexpr std::array<const char*, 6> kServices = {"esya",  "evcil",  "adisyon",
                                                         "paket", "ceppos", "all"};

inline constexpr std::array<int, 8> kStatuses = {200, 200, 200, 401, 403, 500, 302, 204};

inline constexpr std::array<int, 6> kClockSteps = {1, 30, 59, 61, 3600, -120};

}  // namespace brevalo::fuzz
