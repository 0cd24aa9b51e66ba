/*
 * Checks how account requests are built and how their responses are read. Service requests carry
 * an origin and the cookies that belong to the service host, sign-in requests carry neither, and a
 * response is used only when it has the right status and a body of the right shape.
 */
#include "account/requests.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"

namespace brevalo {
namespace {

// The value follows from the name, so cookie "z" appears in a header as z=z-v.
Cookie cookie(const std::string& name, const std::string& domain) {
  return test::makeCookie(name, name + "-v", domain);
}

// A subdomain, the parent domain and a host differing only in case all fail to match the service
// host, so there is no Cookie header at all. The JSON type is sent even though this GET has no
// body.
TEST(ServiceRequest, GetCarriesOriginAndJsonTypeButNoCookieWhenNoneBelongsToTheService) {
  const auto settings = test::testSettings();
  auto request =
      buildServiceRequest({cookie("a", "cdn.app.brevalo.com.tr"), cookie("b", "brevalo.com.tr"),
                           cookie("c", "APP.brevalo.com.tr")},
                          settings.serviceOrigin + "/api/x", "GET", std::nullopt, settings);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.headers, (Headers{{"Origin", "https://app.brevalo.com.tr"},
                                      {"Content-Type", "application/json"}}));
  EXPECT_FALSE(request.body);
  EXPECT_EQ(request.timeoutSeconds, 60);
}

// A leading dot on the domain still matches the host. The cookies are joined in the order given, z
// before a, not sorted, and their header comes last.
TEST(ServiceRequest, ServiceCookiesOfHostAndDotHostKeepTheirStoreOrder) {
  const auto settings = test::testSettings();
  auto request =
      buildServiceRequest({cookie("z", ".app.brevalo.com.tr"), cookie("x", "other.example"),
                           cookie("a", "app.brevalo.com.tr")},
                          settings.serviceOrigin + "/api/x", "POST", std::string("{}"), settings);
  EXPECT_EQ(request.headers.back(),
            (std::pair<std::string, std::string>{"Cookie", "z=z-v; a=a-v"}));
  EXPECT_EQ(request.body, "{}");
}

// Unlike a service request, the GET here has no headers whatsoever.
TEST(ServiceRequest, SignInFormHasNoOriginAndJsonTypeOnlyOnPost) {
  EXPECT_TRUE(
      signInRequest("https://h/api/auth/users?customer_id=1", "GET", std::nullopt).headers.empty());
  EXPECT_EQ(signInRequest("https://h/api/auth/login", "POST", "{}").headers,
            (Headers{{"Content-Type", "application/json"}}));
}

// Success takes a response with status exactly 200 and a body, though the body may be empty; a 204
// fails even with one. Valid JSON that is not an object counts as no object.
TEST(ResponseReading, OnlyAnObjectIsUsedAndWrongTypesCountAsAbsent) {
  EXPECT_TRUE(isSuccess(HttpResponse{200, {}, ""}));
  EXPECT_FALSE(isSuccess(HttpResponse{200, {}, std::nullopt}));
  EXPECT_FALSE(isSuccess(HttpResponse{204, {}, "{}"}));
  EXPECT_FALSE(isSuccess(std::nullopt));
  for (const char* body : {"[]", "\"x\"", "3", "{", "", "null"})
    EXPECT_FALSE(jsonObject(std::string(body))) << body;
  auto object = jsonObject(std::string(R"({"token":1,"workspace":"w"})"));
  ASSERT_TRUE(object);
  // The number 1 is not turned into text; it reads as if the member were missing.
  EXPECT_FALSE(textMember(*object, "token"));
  EXPECT_EQ(textMember(*object, "workspace"), "w");
  EXPECT_FALSE(textMember(*object, "missing"));
}

}  // namespace
}  // namespace brevalo

#include "webbridge/downloads.h"

namespace brevalo {
namespace {

// The first argument says whether the content can be shown. If it cannot, it is downloaded
// whatever the header says; if it can, only an attachment disposition, in any letter case, causes
// a download.
TEST(ResponsePolicy, AttachmentsAndUnshowableTypesAreDownloaded) {
  EXPECT_EQ(decideResponsePolicy(true, std::nullopt), PolicyDecision::allow);
  EXPECT_EQ(decideResponsePolicy(true, "inline; filename=report.pdf"), PolicyDecision::allow);
  EXPECT_EQ(decideResponsePolicy(true, "Attachment; filename=report.pdf"),
            PolicyDecision::download);
  EXPECT_EQ(decideResponsePolicy(true, "ATTACHMENT"), PolicyDecision::download);
  EXPECT_EQ(decideResponsePolicy(false, std::nullopt), PolicyDecision::download);
}

// The result is the last path component without leading dots or invisible characters, and it may
// be empty, as for "..". Invisible characters go before the dots are stripped, so a zero-width
// space ahead of ".bashrc" still gives "bashrc".
TEST(ProposedFileName, IsNeverAPath) {
  // Literals are split after some hex escapes because an escape would swallow following letters
  // such as the f in "fdp". Ill-formed input gives one U+FFFD per maximal valid prefix: E2 82 at
  // the end is one, but E0 80 AF is three, since 80 cannot follow E0.
  for (auto [suggested, expected] : std::initializer_list<std::pair<const char*, const char*>>{
           {"a/b/report.pdf", "report.pdf"},
           {"report.pdf", "report.pdf"},
           {"../../etc/passwd", "passwd"},
           {"dir/", "dir"},
           {"..", ""},
           {"", ""},
           {".bashrc", "bashrc"},
           {"a/...hidden", "hidden"},
           {"fatura\x01\x1f\x7f.pdf", "fatura.pdf"},
           {"evil\xE2\x80\xAE"
            "fdp.exe",
            "evilfdp.exe"},
           {"a\xE2\x81\xA6"
            "b\xE2\x80\x8F"
            "c",
            "abc"},
           // Dropping a byte does not join its neighbours into a control:
           // each ill-formed sequence is one U+FFFD.
           {"evil\xE2\x01\x80\xAE"
            "fdp.exe",
            "evil\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "fdp.exe"},
           {"\xE2\xE2\x80\xAE\x80\xAE"
            "x",
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
           {"\xC3\xA7izelge.pdf", "\xC3\xA7izelge.pdf"},
           // Every control and format character, and the line breaks of
           // Unicode, whatever their length in UTF-8.
           {"a\xC2\x80\xC2\x85\xC2\x9F"
            "b",
            "ab"},
           {"a\xC2\xAD"
            "b\xD8\x9C"
            "c\xE2\x80\xA8"
            "d\xE2\x80\xA9"
            "e",
            "abcde"},
           {"a\xE2\x80\x8B"
            "b\xE2\x81\xA0"
            "c\xEF\xBB\xBF"
            "d\xEF\xBF\xB9"
            "e",
            "abcde"},
           {"a\xF3\xA0\x80\x81"
            "b\xF3\xA0\x81\xBF"
            "c\xF0\x93\x90\xBF"
            "d",
            "abcd"},
           {"\xE2\x80\x8B.bashrc", "bashrc"},
           {"a\xE2\x80\xA8/b.pdf", "b.pdf"},
           // Ill-formed UTF-8: stray continuation bytes, overlong forms,
           // surrogates, code points past U+10FFFF, a cut-off sequence.
           {"a\x80"
            "b",
            "a\xEF\xBF\xBD"
            "b"},
           {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xFF"
            "a",
            "\xEF\xBF\xBD"
            "a"},
           {"rapor\xE2\x82", "rapor\xEF\xBF\xBD"},
           {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
           // What shows is kept: letters of any script, emoji, private use.
           {"\xF0\x9F\x93\x84 \xD8\xB1\xD8\xA7.pdf", "\xF0\x9F\x93\x84 \xD8\xB1\xD8\xA7.pdf"},
           {"\xEE\x80\x80\xE2\x82\xAC", "\xEE\x80\x80\xE2\x82\xAC"}}) {
    EXPECT_EQ(proposedFileName(suggested), expected) << suggested;
  }
}

}  // namespace
}  // namespace brevalo
