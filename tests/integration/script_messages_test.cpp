// Reading the user messages the web-process extension sends, and where the
// extension is looked for. No web process is involved.

#include "platform/gtk/script_messages.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/gtk/web_extension/script_message_protocol.h"

namespace brevalo::gtk {
namespace {

// What a message should read as.
struct Read {
  // Name, body and frame are what a kept message must yield. The body is raw JSON text, so a
  // string body keeps its quotes: "\"print\"" is seven bytes, not five.
  std::string name;
  std::string body;
  ScriptFrame frame;
};

struct MessageCase {
  // Also becomes the test's name through the generator at the end of the suite, so it must be
  // unique and hold only letters, digits and underscores.
  std::string title;
  std::string messageName;
  // A function rather than a value, because the table is built before any test runs and a floating
  // value is taken over by the message made from it. Each test thus builds its own.
  GVariant* (*parameters)();  // a new floating value, or nullptr
  // Empty means the whole message must be refused, not read in part.
  std::optional<Read> expected;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.title; }

// Packs the five fields in the order of the wire format. The bool is promoted to int in the
// variadic call, which is the width g_variant_new() reads for a boolean.
GVariant* fields(const char* name, const char* body, bool main, const char* url,
                 const char* origin) {
  return g_variant_new(kScriptMessageFormat, name, body, main, url, origin);
}

// The url is optional here but a plain string in fields(): an empty one sent is expected to read
// back as no URL, as in the no_url case.
Read message(std::string name, std::string body, bool main, std::optional<std::string> url,
             std::string protocol, std::string host) {
  return {std::move(name), std::move(body),
          ScriptFrame{main, std::move(url), std::move(protocol), std::move(host)}};
}

// A JSON text of exactly `size` bytes.
std::string bodyOfSize(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

class ReadScriptMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ReadScriptMessage, KeepsOnlyWellFormedMessages) {
  const MessageCase& c = GetParam();
  auto user = adoptGRef(webkit_user_message_new(c.messageName.c_str(), c.parameters()));
  auto read = readScriptMessage(user.get());
  // Fatal on a mismatch, so past this line both values are set or both are empty, and
  // dereferencing c.expected below is sound.
  ASSERT_EQ(read.has_value(), c.expected.has_value());
  if (!read) return;
  EXPECT_EQ(read->name, c.expected->name);
  EXPECT_EQ(read->body, c.expected->body);
  EXPECT_EQ(read->frame.isMainFrame, c.expected->frame.isMainFrame);
  EXPECT_EQ(read->frame.url, c.expected->frame.url);
  EXPECT_EQ(read->frame.originProtocol, c.expected->frame.originProtocol);
  EXPECT_EQ(read->frame.originHost, c.expected->frame.originHost);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ReadScriptMessage,
    ::testing::Values(
        MessageCase{
            "service_page", kScriptMessageName,
            [] { return fields("printPage", "\"print\"", true, "https://h/p", "https://h"); },
            message("printPage", "\"print\"", true, "https://h/p", "https", "h")},
        MessageCase{
            "object_body_in_a_frame", kScriptMessageName,
            [] {
              // The serialized origin "null" stands for an opaque origin and must give an empty
              // protocol and host, not the word itself.
              return fields("auth", "{\"customer_id\":\"7\"}", false, "file:///r/login.html",
                            "null");
            },
            message("auth", "{\"customer_id\":\"7\"}", false, "file:///r/login.html", "", "")},
        MessageCase{"no_url", kScriptMessageName,
                    [] { return fields("choose", "null", true, "", ""); },
                    message("choose", "null", true, std::nullopt, "", "")},
        // Whoever accepts the message parses the body, after its own checks.
        MessageCase{"body_not_json_stays_text", kScriptMessageName,
                    [] { return fields("choose", "esya", true, "file:///r/home.html", "null"); },
                    message("choose", "esya", true, "file:///r/home.html", "", "")},
        MessageCase{"body_at_the_limit", kScriptMessageName,
                    [] {
                      // The temporary string lives until fields() returns, and g_variant_new() has
                      // copied the text by then. The two quotes count towards the size, so this
                      // body meets the limit exactly.
                      return fields("choose", bodyOfSize(kMaxScriptMessageBody).c_str(), true,
                                    "file:///r/home.html", "null");
                    },
                    message("choose", bodyOfSize(kMaxScriptMessageBody), true,
                            "file:///r/home.html", "", "")},
        MessageCase{"body_over_the_limit", kScriptMessageName,
                    [] {
                      // One byte more than the case above: the limit is inclusive, and going over
                      // it drops the message instead of cutting the body short.
                      return fields("choose", bodyOfSize(kMaxScriptMessageBody + 1).c_str(), true,
                                    "file:///r/home.html", "null");
                    },
                    std::nullopt},
        MessageCase{"missing_fields", kScriptMessageName,
                    [] { return g_variant_new("(ssb)", "choose", "\"esya\"", TRUE); },
                    std::nullopt},
        MessageCase{"main_frame_as_text", kScriptMessageName,
                    [] {
                      // Five fields as expected, but the flag is a string. The types must match
                      // too; "true" is not converted.
                      return g_variant_new("(sssss)", "choose", "\"esya\"", "true", "file:///h",
                                           "null");
                    },
                    std::nullopt},
        MessageCase{"no_parameters", kScriptMessageName, []() -> GVariant* { return nullptr; },
                    std::nullopt},
        MessageCase{"another_message", "brevalo.other",
                    [] { return fields("choose", "\"esya\"", true, "file:///h", "null"); },
                    std::nullopt}),
    [](const ::testing::TestParamInfo<MessageCase>& param) { return param.param.title; });

TEST(ScriptBodyText, IsParsedWhenReadWithTheDepthLimit) {
  EXPECT_EQ(ScriptBodyText("{\"customer_id\":\"7\"}").read(), (Json{{"customer_id", "7"}}));
  EXPECT_EQ(ScriptBodyText("\"esya\"").read(), "esya");
  EXPECT_TRUE(ScriptBodyText("esya").read().is_discarded());
  // The brackets balance, so this is valid JSON and only its depth can get it discarded. Like
  // malformed text, it yields a discarded value instead of an exception.
  const std::string deep(100000, '[');
  EXPECT_TRUE(ScriptBodyText(deep + std::string(100000, ']')).read().is_discarded());
}

TEST(ScriptMessageOrigin, ReadsProtocolAndHostOfASerializedOrigin) {
  const std::map<std::string, std::pair<std::string, std::string>> cases = {
      {"https://127.0.0.1:8443", {"https", "127.0.0.1"}},
      {"https://app.brevalo.com.tr", {"https", "app.brevalo.com.tr"}},
      {"HTTPS://App.Brevalo.COM.tr", {"https", "app.brevalo.com.tr"}},
      {"http://app.brevalo.com.tr", {"http", "app.brevalo.com.tr"}},
      {"null", {"", ""}},
      {"", {"", ""}},
  };
  for (const auto& [origin, expected] : cases) {
    // Starts with leftover values so that the "null" and empty origins show that setOrigin()
    // clears both fields instead of leaving them alone.
    ScriptFrame frame{true, std::nullopt, "stale", "stale"};
    setOrigin(frame, origin);
    EXPECT_EQ(frame.originProtocol, expected.first) << origin;
    EXPECT_EQ(frame.originHost, expected.second) << origin;
  }
}

TEST(WebExtensionsDirectory, TakesAnAbsoluteOverrideOnly) {
  // Stands in for the environment: it answers for the one variable and returns nullptr for others,
  // so the process's own environment is neither read here nor changed.
  auto with = [](const char* value) {
    return findWebExtensionsDirectory([value](const char* name) {
      return std::string(name) == "BREVALO_WEB_EXTENSIONS" ? value : nullptr;
    });
  };
  // The path is normalized, "x/.." folding away, while the trailing slash stays.
  EXPECT_EQ(with("/opt/x/../ext/"), "/opt/ext/");
  // Where the search ends without a usable override depends on the installation, so these two
  // checks only say that a relative path is not taken and that an unset variable still gives some
  // directory.
  EXPECT_NE(with("relative/ext"), "relative/ext");
  EXPECT_FALSE(with(nullptr).empty());
}

}  // namespace
}  // namespace brevalo::gtk
