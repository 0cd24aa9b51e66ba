#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevalo {

// Reads the body of a feed answer: a JSON object whose "notifications" is an
// array of objects (the last "notifications" counts when there are several).
// Gives the number of items and leaves in `ids`, in order, the plain text of
// the "id" of each item that has one: a string unchanged, a number in
// decimal (42.0 as 42), a boolean as 1 or 0. Gives nothing when the body is
// not such an answer, or nests deeper than kJsonDepthLimit; `ids` then holds
// anything.
//
// The body is read as a stream of tokens: no document is built, and the
// strings already in `ids` are written over in place, so reading the same
// feed again into the same vector allocates next to nothing.
std::optional<std::size_t> readFeedAnswer(std::string_view body, std::vector<std::string>& ids);

}  // namespace brevalo
