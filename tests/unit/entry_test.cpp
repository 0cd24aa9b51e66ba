/*
 * Checks the self-test switch, the self-test run and the routing checks behind it. The real rules
 * must pass with one line of output; then rules broken on purpose are handed in, to show that the
 * checks notice them. Each broken rule is paired with a case that must be reported and one that
 * must not, so checks that fail everything would not pass here either. The output goes to string
 * streams, which lets the exact text be compared.
 */
#include "shell/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "webbridge/routing_checks.h"
#include "webbridge/url_rules.h"

namespace brevalo {
namespace {

// Builds an argv like the one main gets, with a null pointer after the last argument. The pointers
// lead into the strings of the by-value parameter, which live until the call returns.
bool wantsSelfTestFor(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return wantsSelfTest(static_cast<int>(arguments.size()), argv.data());
}

TEST(WantsSelfTest, MatchesOnlyTheExactSwitchAnywhere) {
  // The switch counts in the first place too, where a program name normally stands. The empty list
  // gives an argc of 0 with only the null pointer in argv, which must not be read as a string.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"brevalo"}, false},
      {{"brevalo", "--self-test"}, true},
      {{"--self-test"}, true},
      {{"brevalo", "x", "--self-test", "y"}, true},
      {{"brevalo", "--self-testing"}, false},
      {{"brevalo", "--self-test="}, false},
      {{"brevalo", "--Self-Test"}, false},
      {{"brevalo", "-self-test"}, false},
      {{"brevalo", " --self-test"}, false},
      {{}, false},
  };
  for (const auto& [arguments, expected] : cases) {
    std::string joined;
    // Brackets make the leading space in " --self-test" and an empty list visible in a failure
    // message.
    for (const auto& argument : arguments) joined += "[" + argument + "]";
    EXPECT_EQ(wantsSelfTestFor(arguments), expected) << joined;
  }
}

TEST(RunSelfTest, PrintsTheSingleLineAndSucceeds) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(runSelfTest(out, err), 0);
  EXPECT_EQ(out.str(), "Routing checks passed\n");
  EXPECT_EQ(err.str(), "");
}

// Plausible mistakes in the rules, and a case of the table each must trip.
struct BrokenRule {
  const char* what;
  RoutingRules rules;
  const char* reportedCase;  // must be named on the error stream
  const char* passingCase;   // still holds, so must not be named
};

// Swaps in one rule and leaves the others as a default RoutingRules has them, so a reported case
// can be traced to that rule.
RoutingRules withServiceRule(std::function<bool(std::string_view, const Settings&)> rule) {
  RoutingRules rules;
  rules.isServiceURL = std::move(rule);
  return rules;
}

RoutingRules withFeedRule(
    std::function<std::string(std::string_view, const std::string&, const Settings&)> rule) {
  RoutingRules rules;
  rules.feedEndpoint = std::move(rule);
  return rules;
}

std::vector<BrokenRule> brokenRules() {
  return {
      {"port ignored", withServiceRule([](std::string_view url, const Settings& settings) {
         auto parts = parseUrl(url);
         return parts && parts->scheme == "https" && parts->host == settings.serviceHost;
       }),
       "port 444", "origin with a slash"},
      {"host compared without case",
       withServiceRule([](std::string_view url, const Settings& settings) {
         auto parts = parseUrl(url);
         // The host is optional, so an address that does not parse or has none is turned down
         // before it is dereferenced.
         if (!parts || !parts->host) return false;
         std::string host = *parts->host;
         std::transform(host.begin(), host.end(), host.begin(),
                        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
         parts->host = host;
         // Only the host's case is smoothed over; the rest is left to the real rule, which is why
         // port 444 is still refused.
         return isServiceURL(*parts, settings);
       }),
       "upper-case host", "port 444"},
      {"lower-case hex in the sid",
       withFeedRule([](std::string_view url, const std::string& key, const Settings& settings) {
         std::string result = feedEndpoint(url, key, settings);
         // Lower-cases the whole endpoint, which matters just where it holds upper-case letters.
         // The unsigned char parameter is needed because std::tolower is undefined for negative
         // values, which a byte of non-ASCII text can be.
         std::transform(result.begin(), result.end(), result.begin(),
                        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
         return result;
       }),
       "sid with a non-ASCII letter", "manager page"},
      {"no feed at all", withFeedRule([](std::string_view, const std::string&, const Settings&) {
         return std::string();
       }),
       "courier page with a trailing slash", "no feed on another host"},
  };
}

TEST(RunRoutingChecks, ReportsTheCasesABrokenRuleGetsWrong) {
  for (const auto& broken : brokenRules()) {
    SCOPED_TRACE(broken.what);
    std::ostringstream err;
    EXPECT_FALSE(runRoutingChecks(err, broken.rules));
    // The quotes are part of the search, so a case name that is merely a piece of a longer one
    // does not match.
    EXPECT_NE(err.str().find("\"" + std::string(broken.reportedCase) + "\""), std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("\"" + std::string(broken.passingCase) + "\""), std::string::npos)
        << err.str();

    // The same rules through the self-test: exit code 1, nothing on the output stream, and the
    // same report as the direct call.
    std::ostringstream out;
    std::ostringstream selfTestErr;
    EXPECT_EQ(runSelfTest(out, selfTestErr, broken.rules), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(selfTestErr.str(), err.str());
  }
}

TEST(RunRoutingChecks, FailureLineNamesInputExpectedAndActual) {
  // Accepts every address, so the case with the http scheme gets true where false is expected.
  // Other cases may fail along with it, hence the search for one line instead of a comparison of
  // the whole text.
  const auto rules = withServiceRule([](std::string_view, const Settings&) { return true; });
  std::ostringstream err;
  EXPECT_FALSE(runRoutingChecks(err, rules));
  EXPECT_NE(err.str().find("routing check \"http scheme\" failed: "
                           "isServiceURL(\"http://app.brevalo.com.tr/\") with origin "
                           "https://app.brevalo.com.tr: expected false, got true\n"),
            std::string::npos)
      << err.str();
}

}  // namespace
}  // namespace brevalo
