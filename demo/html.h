#pragma once

// The shared look of the demo's pages.

#include <string>
#include <string_view>
#include <vector>

namespace demo::html {

struct Link {
  std::string href;
  std::string text;
};

std::string escape(std::string_view text);

// A whole page: header with the signed-in line, the content, and a row of links.
std::string page(std::string_view title, std::string_view signedIn, std::string_view content,
                 const std::vector<Link>& links = {});

// A small box of notes (for example the demo credentials).
std::string note(std::string_view text);
std::string error(std::string_view text);
// A table with a header row; cells are escaped.
std::string table(const std::vector<std::string>& head,
                  const std::vector<std::vector<std::string>>& rows);

}  // namespace demo::html
