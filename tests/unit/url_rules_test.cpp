/*
 * Tests the URL rules as functions from text to value. The first test takes its rows from
 * routingCases() and runs each as a test of its own; the others walk a table or list of inputs in
 * a loop and name the input when a row fails. They cover parsing, the service check, the feed
 * address, the mailto rewrite and the percent-encoders. The service and feed tests first build
 * Settings from an origin, since the answer depends on it. PrintTo stays outside the unnamed
 * namespace so that googletest finds it by argument-dependent lookup.
 */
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
  // checkRoutingCase returns a message only on a mismatch. The streamed part of EXPECT_FALSE runs
  // only when the check fails, so *failure is not read while the optional is empty.
  EXPECT_FALSE(failure.has_value()) << *failure;
}

// Builds the test name googletest shows for a row. Such names must be unique and free of spaces
// and punctuation, so the index comes first and other characters become underscores: index 3 with
// the name "a b" gives "3_a_b".
std::string caseName(const testing::TestParamInfo<RoutingCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  // The cast matters because isalnum is undefined for negative values, which a plain char above
  // 0x7F can be.
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingTable, testing::ValuesIn(routingCases()), caseName);

using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One input with the parts expected from it. An unset host or port means the URL names none, which
// differs from an empty string, and queryItems keeps the same distinction for values.
struct ParseCase {
  std::string text;
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
  Items queryItems;
  // Stands last so that rows for https URLs can leave it out.
  std::string scheme = "https";
};

TEST(ParseUrl, ReadsHostPortPathAndQueryItems) {
  // Path and query come out percent-decoded once, and a plus sign stays a plus. A trailing slash
  // is dropped from the path unless the path is just "/". Port "0443" reads as 443, and a colon
  // with no digits counts as no port. In "a=%26%3D&b&c=&=d" the item b has no value, c has an
  // empty one and the last has an empty name. A percent sign that starts no valid escape stays:
  // "%%41" becomes "%A".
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
      // What the engine leaves unescaped comes out as it was written.
      {"https://h.example/?filter[status]=1",
       "h.example",
       std::nullopt,
       "/",
       {{"filter[status]", "1"}}},
      {"https://h.example/a|b/[c]^d\\e", "h.example", std::nullopt, "/a|b/[c]^d\\e", {}},
      {"https://h.example/x?q={a}|b^c`d\"e<f>&g=h i",
       "h.example",
       std::nullopt,
       "/x",
       {{"q", "{a}|b^c`d\"e<f>"}, {"g", "h i"}}},
      {"https://h.example/x#a b#c|d", "h.example", std::nullopt, "/x", {}},
      {"https://h.example/%zz/50%/%4?oran=50%&x=%%41",
       "h.example",
       std::nullopt,
       "/%zz/50%/%4",
       {{"oran", "50%"}, {"x", "%A"}}},
      {"https://h.example/\xC5\x9F?ad=\xC4\x9F",
       "h.example",
       std::nullopt,
       "/\xC5\x9F",
       {{"ad", "\xC4\x9F"}}},
      {std::string("https://h.example/a\tb\x7F\x01", 23),
       "h.example",
       std::nullopt,
       std::string("/a\tb\x7F\x01", 6),
       {}},
      // Opaque URLs keep their spaces.
      {"tel:+90 212 555 00 00", std::nullopt, std::nullopt, "+90 212 555 00 00", {}, "tel"},
      {"TEL:+90%20212", std::nullopt, std::nullopt, "+90 212", {}, "TEL"},
      {"mailto:destek@example.com?subject=Sipari\xC5\x9F 10452",
       std::nullopt,
       std::nullopt,
       "destek@example.com",
       {{"subject", "Sipari\xC5\x9F 10452"}},
       "mailto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parts = parseUrl(c.text);
    // ASSERT rather than EXPECT, because the lines below dereference parts. It ends the whole
    // test, so later rows do not run after such a failure.
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->queryItems, c.queryItems);
    // The decoding touches only the parts; absolute keeps the input byte for byte, including raw
    // spaces and the case of the scheme.
    EXPECT_EQ(parts->absolute, c.text);
  }
}

TEST(ParseUrl, RejectsTextThatIsNoAbsoluteUrlOrNamesNoTcpPort) {
  // A raw space is refused in the authority and in a path that starts with a slash, though the
  // test above accepts one in a query, a fragment or an opaque URL. Ports must fit 16 bits: 65979
  // is 65536 + 443, so a parser that let the number wrap would take it for 443. Percent signs and
  // non-ASCII bytes in the host are refused too.
  for (const char* text : {
           "",
           "relative/path",
           "/path",
           "|a:b",
           " https://h.example/",
           "1https://h.example/",
           "ht tps://h.example/",
           "https://h.example/a b",
           "https:/a b",
           "https://h.example:99999/",
           "https://h.example:65979/",
           // Nothing is repaired in the authority.
           "https://h.example\\@evil.example/",
           "https://evil.example[.h.example]/",
           "https://[h.example]/",
           "https://h.example\\.evil.example/",
           "https://h .example/",
           "https://h.example /",
           "https://h.example|evil.example/",
           "https://h.example%/",
           "https://h.%zzexample/",
           "https://h.example:44%33/",
           "https://h.example:443x/",
           "https://h.example:x",
           "https://h.example:443:443/",
           "https://h.example:4 43/",
           "https://us er@h.example/",
           "https://[::1/",
           "https://\xC5\x9F.example/",
       }) {
    EXPECT_FALSE(parseUrl(text).has_value()) << text;
  }
}

TEST(ParseUrl, AnAuthorityEndsAtTheFirstSlashQuestionMarkOrHash) {
  // In each row the real host comes first and a second host name follows the delimiter. An "@"
  // after that point is ordinary text and must not turn what precedes it into user info.
  for (const char* text :
       {"https://evil.example#@h.example/", "https://evil.example?@h.example/",
        "https://evil.example/@h.example/", "https://evil.example#[h.example]"}) {
    const auto parts = parseUrl(text);
    ASSERT_TRUE(parts.has_value()) << text;
    EXPECT_EQ(parts->host, "evil.example") << text;
  }
}

TEST(IsServiceUrl, TakesTheEngineFormsOfServiceUrlsButNoOtherAuthority) {
  const auto settings = Settings::fromOrigin("https://app.brevalo.com.tr");
  ASSERT_TRUE(settings.has_value());
  const std::string a = "https://app.brevalo.com.tr";
  // The accepted rows carry raw characters such as "|", "[" and "^" after the authority, where
  // they do not change the host. The refused rows, except the tel: one, all contain the service's
  // host name somewhere, so a check by substring, prefix or suffix would accept some of them.
  // "https:" followed by backslashes or by the bare host has no authority at all.
  const std::vector<std::pair<std::string, bool>> cases = {
      {a + "/musteri-hesabim/siparisler?service=esya&filter[status]=1", true},
      {a + "/musteri-destek/sss|kargo", true},
      {a + "/musteri-destek?oran=50%", true},
      {a + "/a^b/\xC5\x9F?x={y}#`z` w", true},
      {a + "?q=1", true},
      {"https://app.brevalo.com.tr\\@evil.example/", false},
      {"https://evil.example[.app.brevalo.com.tr]/", false},
      {"https://[app.brevalo.com.tr]/", false},
      {"https://evil.example\\app.brevalo.com.tr/", false},
      {"https://app.brevalo.com.tr\\.evil.example/", false},
      {"https:\\\\app.brevalo.com.tr/", false},
      {"https:app.brevalo.com.tr/", false},
      {"https://app.brevalo.com.tr /", false},
      {"https://app.brevalo.com.tr%/", false},
      {"https://app.brevalo.com.tr:443 /", false},
      {"https://app.brevalo.com.tr:4%343/", false},
      {"https://app.brevalo.com.tr:443%20/", false},
      {"https://app.brevalo.com.tr:443abc", false},
      {"https://evil.example#@app.brevalo.com.tr/", false},
      {"https://evil.example?@app.brevalo.com.tr/", false},
      {"https://evil.example/@app.brevalo.com.tr/", false},
      {"tel:+90 212 555 00 00", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(isServiceURL(url, *settings), expected) << url;
  }
}

TEST(FeedEndpoint, ReadsTheDecodedValuesOfEngineUrls) {
  const auto settings = Settings::fromOrigin("https://app.brevalo.com.tr");
  ASSERT_TRUE(settings.has_value());
  const std::string a = "https://app.brevalo.com.tr";
  // The sid value is decoded and then encoded again, so an escaped and a raw "\xC5\x9F" give the
  // same feed URL. The id from a /paket/ page is the one segment after kurye or isletme: "4|2/x"
  // yields "4|2", and the "|" goes into the path as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {a + "/paket/kurye/7?filter[status]=1", a + "/api/delivery/notifications/courier/7"},
      {a + "/paket/isletme/4|2/x", a + "/api/delivery/notifications/manager/4|2"},
      {a + "/garson/masalar?sid=a|b[c]%", a + "/api/mobile/notifications?sid=a%7Cb%5Bc%5D%25"},
      {a + "/garson/masalar?sid=%C5%9F\xC5\x9F", a + "/api/mobile/notifications?sid=%C5%9F%C5%9F"},
  };
  for (const auto& [url, feed] : cases) {
    EXPECT_EQ(feedEndpoint(url, "adisyon", *settings), feed) << url;
  }
}

// The staff page's id goes into the feed's path: whatever it holds, the feed
// request stays on that path, with no query or fragment of the page's making.
TEST(FeedEndpoint, IdSegmentStaysOneSegmentOfTheFeedPath) {
  const auto settings = Settings::fromOrigin("https://app.brevalo.com.tr");
  ASSERT_TRUE(settings.has_value());
  const std::string a = "https://app.brevalo.com.tr";
  const std::string manager = a + "/api/delivery/notifications/manager/";
  // An empty result means no feed. The id is judged after one decoding: "%2E%2E" becomes ".." and
  // is refused, while "..." is an ordinary id. "%252E%252E" decodes to "%2E%2E", and its percent
  // signs are encoded again so that it cannot turn into dots later. "?", "#" and "\" stay escaped
  // for the same reason. A decoded slash ends the id, so "4%2F..%2F..%2Fx" leaves "4". Rows with a
  // raw NUL need an explicit length, or the literal would end there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {a + "/paket/isletme/%2E%2E/x", ""},
      {a + "/paket/kurye/%2e%2E", ""},
      {a + "/paket/isletme/%2E/x", ""},
      {a + "/paket/isletme/...", manager + "..."},
      {a + "/paket/isletme/..a", manager + "..a"},
      {a + "/paket/isletme/4%3Fsid=9", manager + "4%3Fsid=9"},
      {a + "/paket/isletme/4%23x", manager + "4%23x"},
      {a + "/paket/isletme/%252E%252E", manager + "%252E%252E"},
      {a + "/paket/isletme/4%5C..%5C", manager + "4%5C..%5C"},
      {a + "/paket/isletme/%C5%9Fube%2042|x", manager + "\xC5\x9Fube 42|x"},
      {a + "/paket/isletme/4%2F..%2F..%2Fx", manager + "4"},
      // A control byte, a NUL above all, would let the HTTP layer read a
      // shorter URL than this one ("../" once cut at the NUL).
      {a + "/paket/isletme/..%00", ""},
      {a + "/paket/isletme/%00", ""},
      {a + "/paket/kurye/7%00x/y", ""},
      {a + "/paket/isletme/4%0A", ""},
      {a + "/paket/isletme/4%09x", ""},
      {a + "/paket/isletme/%1F", ""},
      {a + "/paket/isletme/4%7F", ""},
      {a + std::string("/paket/isletme/..\0", 18), ""},
      {a + "/paket/isletme/4\x01", ""},
      {a + "/paket/isletme/4%C2%85", manager + "4\xC2\x85"},
  };
  for (const auto& [url, feed] : cases) {
    EXPECT_EQ(feedEndpoint(url, "paket", *settings), feed) << url;
  }
}

// The mail program is handed the address and the message fields only,
// whatever a reader of the link might take for another field.
TEST(MailtoForMailProgram, KeepsTheAddressAndMessageFieldsOnly) {
  const std::string to = "mailto:destek@example.com";
  // Field names are decoded once, lower-cased and compared with a fixed set; a field outside it is
  // dropped, as is a subject with no "=". So "%73ubject" is kept as subject, while "%2561ttach"
  // decodes only to "%61ttach" and goes. "&amp;attach" splits at the "&" into a field named
  // "amp;attach", which is unknown too. A "#" ends the fields. An escaped "?" in the address stays
  // escaped, so it starts no fields. An unset result means the text is no mailto: URL, unlike
  // "mailto:", which comes back as it is.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"mailto:destek@example.com", to},
      {"MAILTO:destek@example.com", to},
      {"mailto:a@example.com,b@example.com", "mailto:a@example.com,b@example.com"},
      {"mailto:a%2Bb@example.com", "mailto:a%2Bb@example.com"},
      {"mailto:a+b@example.com", "mailto:a%2Bb@example.com"},
      {"mailto:", "mailto:"},
      {"mailto:?to=destek@example.com", "mailto:?to=destek@example.com"},
      {to + "?subject=Merhaba&body=Selam", to + "?subject=Merhaba&body=Selam"},
      {to + "?Subject=A&CC=b@example.com&bcc=c@example.com&In-Reply-To=%3Cx@y%3E",
       to + "?subject=A&cc=b@example.com&bcc=c@example.com&in-reply-to=%3Cx@y%3E"},
      {to + "?%73ubject=A", to + "?subject=A"},
      // Decoded once and written again: nothing separates fields any more.
      {to + "?subject=Sipari\xC5\x9F 10452", to + "?subject=Sipari%C5%9F%2010452"},
      {to + "?subject=a%26attach%3D%2Fetc%2Fpasswd", to + "?subject=a%26attach%3D%2Fetc%2Fpasswd"},
      {to + "?subject=a;attach=x", to + "?subject=a%3Battach%3Dx"},
      {to + "?body=%250A%0D%0A", to + "?body=%250A%0D%0A"},
      {to + "?subject=50%&body=%zz", to + "?subject=50%25&body=%25zz"},
      {to + "?subject=a+b", to + "?subject=a%2Bb"},
      {to + "?subject=a=b", to + "?subject=a%3Db"},
      // Attachments, however they are written, never reach the mail program.
      {to + "?subject=Merhaba&attach=/home/u/.ssh/id_rsa&ATTACHMENT=x&%61ttach=y&body=Selam",
       to + "?subject=Merhaba&body=Selam"},
      {to + "?attach=%2Fetc%2Fpasswd", to},
      {to + "?subject=Fatura#&attach=/etc/passwd", to + "?subject=Fatura"},
      {to + "#?attach=/etc/passwd", to},
      {to + "?subject=Belge&amp;attach=/etc/hostname", to + "?subject=Belge"},
      {to + "?subject=Belge&amp;attachment=/etc/hostname&body=x", to + "?subject=Belge&body=x"},
      {to + "?%2561ttach=/etc/passwd", to},
      {to + "?subject&attach", to},
      {to + "?x-attach=/etc/passwd&file=/etc/passwd&subject=A", to + "?subject=A"},
      {"mailto:destek@example.com%3Fattach=/etc/passwd",
       "mailto:destek@example.com%3Fattach%3D%2Fetc%2Fpasswd"},
      // Not a mailto: URL at all.
      {"https://example.com/?attach=x", std::nullopt},
      {"mail:x", std::nullopt},
      {" mailto:x", std::nullopt},
  };
  for (const auto& [text, mail] : cases) {
    EXPECT_EQ(mailtoForMailProgram(text), mail) << text;
  }
}

TEST(PercentEncodeOutsideAuthority, EncodesForbiddenBytesAfterTheAuthorityOnly) {
  // Valid escapes pass through and a stray percent sign becomes "%25": "%%2f%" gives "%25%2f%25".
  // Only the first "#" separates the fragment, so a second one is encoded. A space in a path that
  // starts with a slash stays raw, and parseUrl refuses such text, while spaces in queries,
  // fragments and opaque parts become "%20". Two backslashes do not open an authority, so they are
  // encoded like the rest.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h.example/[]{}|\\^`\"<>", "https://h.example/%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E"},
      {"https://h.example/a b?c d#e f", "https://h.example/a b?c%20d#e%20f"},
      {"https://h.example?x|y", "https://h.example?x%7Cy"},
      {"https://h.example#x|y#z", "https://h.example#x%7Cy%23z"},
      {"https://h.example/p/?a?b=/c#d?e/f", "https://h.example/p/?a?b=/c#d?e/f"},
      {"https://h.example/-._~!$&'()*+,;=:@", "https://h.example/-._~!$&'()*+,;=:@"},
      {"https://h.example/%41%4g%%2f%", "https://h.example/%41%254g%25%2f%25"},
      {"https://h.example/%4", "https://h.example/%254"},
      {"https://h.example/\xC5\x9F\x7F", "https://h.example/%C5%9F%7F"},
      {std::string("https://h.example/\0\x1F", 20), "https://h.example/%00%1F"},
      // The scheme and the authority stay as written.
      {"HTTPS://H.example/|", "HTTPS://H.example/%7C"},
      {"https://a\\b c@[x|y]:8%3?|", "https://a\\b c@[x|y]:8%3?%7C"},
      {"https://a b", "https://a b"},
      {"https://", "https://"},
      // Opaque parts.
      {"tel:+90 212 555 00 00", "tel:+90%20212%20555%2000%2000"},
      {"mailto:a@b.example?subject=a b|c", "mailto:a@b.example?subject=a%20b%7Cc"},
      {"https:/a b|c", "https:/a b%7Cc"},
      {"https:\\\\h.example/", "https:%5C%5Ch.example/"},
      // Text that starts with no scheme is left alone.
      {"/a b|c", "/a b|c"},
      {" tel:1 2", " tel:1 2"},
      {"1a:b|c", "1a:b|c"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    EXPECT_EQ(percentEncodeOutsideAuthority(text), encoded) << text;
  }
}

TEST(SchemeOf, IsTheLowerCaseSchemeBeforeTheFirstColon) {
  // A scheme starts with an ASCII letter and goes on with letters, digits, "+", "-" or ".";
  // otherwise there is none. What follows the colon is not examined, so a URL that parseUrl
  // refuses can still have a scheme. The literal in the last row is split because "\x9F" followed
  // directly by "a" would be read as one longer hex escape.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"tel:+90 212 555 00 00", "tel"},
      {"TEL:+90", "tel"},
      {"MailTo:a@b.example", "mailto"},
      {"HTTPS://app.brevalo.com.tr\\@evil.example/", "https"},
      {"https:", "https"},
      {"web+app.x-1:y", "web+app.x-1"},
      {"a:b:c", "a"},
      {"", std::nullopt},
      {":x", std::nullopt},
      {"no colon", std::nullopt},
      {" tel:1", std::nullopt},
      {"1tel:1", std::nullopt},
      {"te l:1", std::nullopt},
      {"/a:b", std::nullopt},
      {"\xC5\x9F"
       "a:b",
       std::nullopt},
  };
  for (const auto& [text, scheme] : cases) {
    EXPECT_EQ(schemeOf(text), scheme) << text;
  }
}

TEST(PercentEncodeQueryAllowed, KeepsTheAllowedSetAndEncodesEveryOtherByte) {
  // Works byte by byte, so a character of three UTF-8 bytes gives three escapes. Here "?" and "/"
  // are kept but "#" and "%" are not. The explicit length of 4 keeps the leading NUL in the input.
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
