/*
 * Table test for spellingLanguages, which picks spell-check languages from the desktop's locale
 * list and the installed dictionaries. Turkish comes first when its dictionary is there, followed
 * by at most one language for the desktop, so the result can also be empty.
 */
#include "shell/spelling.h"

#include <gtest/gtest.h>

namespace brevalo {
namespace {

using Names = std::vector<std::string>;

TEST(SpellingLanguages, TurkishThenTheDesktopsLanguageWhereADictionaryIsInstalled) {
  struct Case {
    const char* name;
    Names desktop;
    Names dictionaries;
    Names languages;
  };
  // The order of the expected lists counts. de_AT has no dictionary of its own, so de_DE serves
  // it, and a Turkish desktop gets tr_TR once, not twice.
  const Case cases[] = {
      {"English desktop",
       {"en_US.UTF-8", "en_US", "en", "C"},
       {"en_US", "tr_TR"},
       {"tr_TR", "en_US"}},
      {"Turkish desktop", {"tr_TR.UTF-8", "tr_TR", "tr", "C"}, {"en_US", "tr_TR"}, {"tr_TR"}},
      {"no Turkish dictionary", {"de_DE.UTF-8@euro", "de_DE", "de"}, {"de_DE"}, {"de_DE"}},
      {"another country, same language",
       {"de_AT.UTF-8", "de_AT", "de"},
       {"de_DE", "tr_TR"},
       {"tr_TR", "de_DE"}},
      {"desktop language without a dictionary", {"fr_FR.UTF-8", "fr"}, {"tr_TR"}, {"tr_TR"}},
      {"C locale", {"C"}, {"en_US", "tr_TR"}, {"tr_TR"}},
      {"no dictionary at all", {"en_US.UTF-8", "C"}, {}, {}},
      // Only the first real language counts, not every fallback.
      {"first language only", {"fr_FR", "en_US", "C"}, {"en_US"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spellingLanguages(c.desktop, c.dictionaries), c.languages);
  }
}

}  // namespace
}  // namespace brevalo
