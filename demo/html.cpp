/*
 * Builds the HTML of the demo's pages as plain strings. page() wraps a finished piece of content
 * in the shared header, style and link row, while note(), error() and table() make pieces that fit
 * into that content. Text passes through escape() at the point where it enters markup, and the
 * content given to page() is the one argument inserted as it stands. Nothing is kept between
 * calls.
 */
#include "html.h"

namespace demo::html {
namespace {

// Goes into the style element unescaped. A closing bracket directly followed by a double quote
// would end the raw string early.
constexpr std::string_view kStyle = R"(
body{margin:0;font-family:system-ui,"Cantarell","DejaVu Sans",sans-serif;background:#f4f6f8;color:#1d2530}
header{background:#17435e;color:#fff;padding:14px 28px;display:flex;justify-content:space-between;align-items:center}
header .brand{font-weight:700;font-size:20px;letter-spacing:.5px}
header .who{font-size:14px;opacity:.9}
main{max-width:760px;margin:28px auto;background:#fff;border-radius:10px;padding:24px 32px;box-shadow:0 1px 4px rgba(0,0,0,.08)}
h1{font-size:22px;margin-top:0}
form{display:grid;gap:10px;max-width:340px}
input{padding:8px 10px;border:1px solid #b8c2cc;border-radius:6px;font-size:15px}
button{padding:9px 14px;border:0;border-radius:6px;background:#1f7a5a;color:#fff;font-size:15px;cursor:pointer}
.note{background:#eef6fb;border:1px solid #c9e1f0;border-radius:6px;padding:10px 14px;margin:14px 0;font-size:14px}
.error{background:#fdecea;border:1px solid #f5c2bd;border-radius:6px;padding:10px 14px;margin:14px 0;color:#8a1f11}
table{border-collapse:collapse;width:100%;margin:12px 0;font-size:14px}
th,td{border-bottom:1px solid #e3e8ee;padding:6px 8px;text-align:left}
nav{margin-top:22px;display:flex;flex-wrap:wrap;gap:14px;font-size:14px}
a{color:#17608a}
)";

}  // namespace

// Each input character is handled once, so the "&" of an entity just written is not escaped again.
// Text that is already escaped does change: "&lt;" becomes "&amp;lt;". Both kinds of quote are
// covered, so the result also fits inside a quoted attribute. Bytes of UTF-8 letters pass through
// unchanged.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The title appears twice, in the title element and as the heading, and is escaped in both places.
std::string page(std::string_view title, std::string_view signedIn, std::string_view content,
                 const std::vector<Link>& links) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  out += "<title>" + escape(title) + " — Brevalo</title><style>";
  out += kStyle;
  out +=
      "</style></head><body><header><span class=\"brand\">Brevalo</span><span class=\"who\" "
      "id=\"who\">";
  out += signedIn.empty() ? "Giriş yapılmadı" : "Giriş yapan: " + escape(signedIn);
  out += "</span></header><main><h1>" + escape(title) + "</h1>";
  // The content is markup already, so whoever builds it must have escaped the text inside it.
  out += content;
  if (!links.empty()) {
    out += "<nav>";
    for (const auto& link : links) {
      // The address needs escaping too: "?a=1&b=2" is written with "&amp;" and the browser turns
      // it back.
      out += "<a href=\"" + escape(link.href) + "\">" + escape(link.text) + "</a>";
    }
    out += "</nav>";
  }
  out += "</main></body></html>\n";
  return out;
}

// Takes plain text, so tags passed in are shown as characters instead of taking effect.
std::string note(std::string_view text) { return "<div class=\"note\">" + escape(text) + "</div>"; }

// The box has a fixed id, and ids must be unique in a document, so a page should hold at most one.
std::string error(std::string_view text) {
  return "<div class=\"error\" id=\"error\">" + escape(text) + "</div>";
}

// Rows are written with as many cells as they have. Their length is not compared with the header,
// so keeping the columns in line is up to the caller.
std::string table(const std::vector<std::string>& head,
                  const std::vector<std::vector<std::string>>& rows) {
  std::string out = "<table><tr>";
  for (const auto& cell : head) out += "<th>" + escape(cell) + "</th>";
  out += "</tr>";
  for (const auto& row : rows) {
    out += "<tr>";
    for (const auto& cell : row) out += "<td>" + escape(cell) + "</td>";
    out += "</tr>";
  }
  return out + "</table>";
}

}  // namespace demo::html
