#include "notifications/feed_answer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>

#include "common/json_text.h"

namespace brevalo {
namespace {

// Writes `n` in decimal into `out`, reusing its buffer.
template <typename Integer>
void writeDecimal(std::string& out, Integer n) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, n).ptr;
  out.assign(text, end);
}

// Follows the token stream of a feed answer (the handler of Json::sax_parse).
// Depth 1 is the top-level object, 2 the "notifications" array, 3 an item.
class FeedReader {
 public:
  using string_t = Json::string_t;

  explicit FeedReader(std::vector<std::string>& ids) : ids_(ids) {}

  std::optional<std::size_t> result() {
    if (feed_ != Feed::valid) return std::nullopt;
    ids_.resize(used_);
    return count_;
  }

  bool null() {
    return scalar([](std::string&) { return false; });
  }
  bool boolean(bool value) {
    return scalar([value](std::string& out) {
      out.assign(value ? "1" : "0");
      return true;
    });
  }
  bool number_integer(Json::number_integer_t value) {
    return scalar([value](std::string& out) {
      writeDecimal(out, value);
      return true;
    });
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return scalar([value](std::string& out) {
      writeDecimal(out, value);
      return true;
    });
  }
  bool number_float(Json::number_float_t value, const string_t&) {
    return scalar([value](std::string& out) {
      // 42.0 is the number 42, written "42"; a fraction keeps its shortest form.
      if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18)
        writeDecimal(out, static_cast<long long>(value));
      else
        out = Json(value).dump();
      return true;
    });
  }
  bool string(string_t& value) {
    return scalar([&value](std::string& out) {
      out.assign(value);
      return true;
    });
  }
  bool binary(Json::binary_t&) { return false; }  // never in JSON text

  bool key(string_t& name) {
    if (depth_ == 1)
      key_ = name == "notifications" ? Key::notifications : Key::other;
    else if (inFeed_ && depth_ == 3)
      key_ = name == "id" ? Key::id : Key::other;
    return true;
  }

  bool start_object(std::size_t) {
    if (depth_ == 1 && key_ == Key::notifications) {
      feed_ = Feed::invalid;  // an object where the array belongs
    } else if (inFeed_ && depth_ == 2) {
      ++count_;  // an item
      itemHasId_ = false;
    } else if (inFeed_ && depth_ == 3 && key_ == Key::id) {
      itemHasId_ = false;  // an id that is no scalar
    }
    return enter();
  }
  bool end_object() {
    --depth_;
    if (inFeed_ && depth_ == 2 && itemHasId_) ++used_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;  // not an object: not a feed answer
    if (depth_ == 1 && key_ == Key::notifications) {
      // A later "notifications" replaces an earlier one.
      feed_ = Feed::valid;
      inFeed_ = true;
      count_ = 0;
      used_ = 0;
    } else if (inFeed_ && depth_ == 2) {
      feed_ = Feed::invalid;  // an item that is no object
    } else if (inFeed_ && depth_ == 3 && key_ == Key::id) {
      itemHasId_ = false;
    }
    return enter();
  }
  bool end_array() {
    if (--depth_ == 1) inFeed_ = false;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Key { other, notifications, id };
  enum class Feed { absent, invalid, valid };

  bool enter() { return ++depth_ <= kJsonDepthLimit; }

  // A value that is no array or object, given as a writer of its id text
  // (false: the value gives no id).
  template <typename WriteId>
  bool scalar(WriteId writeId) {
    if (depth_ == 0) return false;  // not an object: not a feed answer
    if (depth_ == 1 && key_ == Key::notifications) {
      feed_ = Feed::invalid;
    } else if (inFeed_ && depth_ == 2) {
      feed_ = Feed::invalid;  // an item that is no object
    } else if (inFeed_ && depth_ == 3 && key_ == Key::id) {
      // The slot of this item's id; a second "id" in the item overwrites it.
      if (used_ == ids_.size()) ids_.emplace_back();
      itemHasId_ = writeId(ids_[used_]);
    }
    return true;
  }

  std::vector<std::string>& ids_;
  int depth_ = 0;
  Key key_ = Key::other;
  Feed feed_ = Feed::absent;
  bool inFeed_ = false;
  bool itemHasId_ = false;
  std::size_t count_ = 0;
  std::size_t used_ = 0;  // ids written so far
};

}  // namespace

std::optional<std::size_t> readFeedAnswer(std::string_view body, std::vector<std::string>& ids) {
  try {
    FeedReader reader(ids);
    if (!Json::sax_parse(body.data(), body.data() + body.size(), &reader)) return std::nullopt;
    return reader.result();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace brevalo
