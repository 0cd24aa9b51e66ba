#include "webbridge/url_rules.h"

#include <gtest/gtest.h>

#include <cctype>

#include "webbridge/routing_checks.h"

namespace brevalo {

// Shows a failing case by its name and input instead of its bytes.
void PrintTo(const RoutingCase& routingCase, std::ostream* os) {
  *os << '"' << routingCase.name << "\" " << routingCase.url;
}

namespace {

// Every known answer of the routing table holds for the real rules.
class RoutingTable : public testing::TestWithParam<RoutingCase> {};

TEST_P(RoutingTable, RealRulesGiveTheKnownAnswer) {
  const auto failure = checkRoutingCase(GetParam(), RoutingRules());
  EXPECT_FALSE(failure.has_value()) << *failure;
}

std::string caseName(const testing::TestParamInfo<RoutingCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingTable, testing::ValuesIn(routingCases()), caseName);

using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ParseCase {
  const char* text;
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
  Items queryItems;
};

TEST(ParseUrl, ReadsHostPortPathAndQueryItems) {
  const std::vector<ParseCase> cases = {
      {"https://h.example", "h.example", std::nullopt, "", {}},
      {"https://h.example/", "h.example", std::nullopt, "/", {}},
      {"https://h.example/a/b/", "h.example", std::nullopt, "/a/b", {}},
      {"https://h.example/a%2Fb/%C5%9F", "h.example", std::nullopt, "/a/b/\xC5\x9F", {}},
      {"https://h.example/a+b%20c", "h.example", std::nullopt, "/a+b c", {}},
      {"https://Mixed.Case:0443/x", "Mixed.Case", 443, "/x", {}},
      {"https://[::1]:8443/", "::1", 8443, "/", {}},
      {"https://h.example:/x", "h.example", std::nullopt, "/x", {}},
      {"https:/only/path", std::nullopt, std::nullopt, "/only/path", {}},
      {"https://h.example/?a+b=c+d", "h.example", std::nullopt, "/", {{"a+b", "c+d"}}},
      {"https://h.example/?a=%26%3D&b&c=&=d",
       "h.example",
       std::nullopt,
       "/",
       {{"a", "&="}, {"b", std::nullopt}, {"c", ""}, {"", "d"}}},
      {"https://h.example/?", "h.example", std::nullopt, "/", {}},
      {"https://h.example/x?q=1#f", "h.example", std::nullopt, "/x", {{"q", "1"}}},
      {"https://h.example/x#?sid=1", "h.example", std::nullopt, "/x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parts = parseUrl(c.text);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->queryItems, c.queryItems);
    EXPECT_EQ(parts->absolute, c.text);
  }
}

TEST(ParseUrl, RejectsTextThatIsNoAbsoluteUrlOrNamesNoTcpPort) {
  for (const char* text :
       {"", "relative/path", "/path", "https://h.example/a b", "https://h.example/%zz",
        "https://h.example:99999/", "https://h.example:65979/", " https://h.example/"}) {
    EXPECT_FALSE(parseUrl(text).has_value()) << text;
  }
}

TEST(PercentEncodeQueryAllowed, KeepsTheAllowedSetAndEncodesEveryOtherByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AZaz09!$&'()*+,-./:;=?@_~", "AZaz09!$&'()*+,-./:;=?@_~"},
      {"a b", "a%20b"},
      {"#%\"<>[]\\^`{|}", "%23%25%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
      {"\xC5\x9F", "%C5%9F"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
      {std::string("\0\x01\x7F\xAB", 4), "%00%01%7F%AB"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(percentEncodeQueryAllowed(text), encoded) << text;
  }
}

}  // namespace
}  // namespace brevalo
