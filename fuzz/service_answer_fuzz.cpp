// Answers of the service as the sign-in reads them: the JSON text is read
// within the nesting limit, what is written out again (to the service as
// compact JSON, to the sign-in page as an ASCII script literal) reads back to
// the same value, and the sign-in rules only ever narrow the answer.
//
// Input: one byte choosing the service and the origin, then the body.

#include <algorithm>
#include <string>

#include "account/requests.h"
#include "account/sign_in_rules.h"
#include "common/json_text.h"
#include "fuzz_support.h"
#include "webbridge/url_rules.h"

namespace {

using namespace brevalo;
using fuzz::shown;

const char* const kServices[] = {"adisyon", "paket", "esya", "all"};
const char* const kOrigins[] = {"https://app.brevalo.com.tr", "https://127.0.0.1:41237"};

// Whether `value` nests deeper than `limit`; looks no deeper than that.
bool deeperThan(const Json& value, int limit) {
  if (!value.is_structured()) return false;
  if (limit == 0) return true;
  for (const auto& item : value) {
    if (deeperThan(item, limit - 1)) return true;
  }
  return false;
}

void requireReadsBack(const std::string& text, const Json& value, const std::string& what) {
  const auto again = parseJson(text);
  FUZZ_REQUIRE(!again.is_discarded() && again == value,
               what + " " + shown(text) + " does not read back to the value");
}

void requirePrintableAscii(const std::string& text, const std::string& what) {
  for (unsigned char c : text) {
    FUZZ_REQUIRE(c >= 0x20 && c < 0x7F, what + " " + shown(text) + " is not printable ASCII");
  }
}

bool roleAllowed(const Json& user, const std::string& service) {
  const auto role = textMember(user, "role").value_or("");
  if (service == "paket") return role == "delivery_manager" || role == "courier";
  return role == "manager" || role == "kitchen" || role == "waiter";
}

void checkUsersFilter(const Json& answer, const std::string& service) {
  Json filtered = answer;
  filterUsersByRole(filtered, service);
  const auto users = answer.find("users");
  const bool listOfObjects =
      users != answer.end() && users->is_array() &&
      std::all_of(users->begin(), users->end(), [](const Json& u) { return u.is_object(); });
  if (!listOfObjects) {
    FUZZ_REQUIRE(filtered == answer, "an answer without a list of users changed");
    return;
  }
  // Only "users" changes: it keeps, in order, exactly the users whose role
  // may sign in to the service.
  Json expectedUsers = Json::array();
  for (const auto& user : *users)
    if (roleAllowed(user, service)) expectedUsers.push_back(user);
  Json expected = answer;
  expected["users"] = expectedUsers;
  FUZZ_REQUIRE(filtered == expected,
               "users filtered for " + service + ": " + compactJson(filtered));
}

void checkRedirect(const Json& answer, const Settings& settings) {
  const auto url = signInRedirect(answer, settings);
  if (!url) return;
  const auto redirect = textMember(answer, "redirect");
  FUZZ_REQUIRE(redirect && redirect->starts_with("/") && !redirect->starts_with("//"), shown(*url));
  FUZZ_REQUIRE(*url == settings.serviceOrigin + *redirect, shown(*url));
  FUZZ_REQUIRE(isServiceURL(*url, settings), shown(*url) + " is no service URL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto choice = input.byte();
  const std::string service = kServices[choice % std::size(kServices)];
  const auto settings = Settings::fromOrigin(kOrigins[(choice >> 2) % std::size(kOrigins)]);
  const std::string body = input.rest();

  const Json value = parseJson(body);
  const auto answer = jsonObject(body);
  FUZZ_REQUIRE(answer.has_value() == (!value.is_discarded() && value.is_object()), shown(body));
  if (value.is_discarded()) return 0;
  FUZZ_REQUIRE(!deeperThan(value, kJsonDepthLimit), "read nested beyond the limit");

  requireReadsBack(compactJson(value), value, "compact JSON");
  const auto literal = asciiJson(value);
  requirePrintableAscii(literal, "script literal");
  requireReadsBack(literal, value, "script literal");
  if (!answer) return 0;

  for (const char* key : {"redirect", "detail", "token", "users"}) {
    const auto text = textMember(*answer, key);
    const auto member = answer->find(key);
    FUZZ_REQUIRE(text.has_value() == (member != answer->end() && member->is_string()), key);
    if (text) FUZZ_REQUIRE(*text == member->get<std::string>(), key);
  }
  checkUsersFilter(*answer, service);
  checkRedirect(*answer, *settings);

  // What the sign-in page is handed after the rules ran.
  Json shownToPage = *answer;
  filterUsersByRole(shownToPage, service);
  const auto pageLiteral = asciiJson(shownToPage);
  requirePrintableAscii(pageLiteral, "page answer");
  requireReadsBack(pageLiteral, shownToPage, "page answer");
  return 0;
}
