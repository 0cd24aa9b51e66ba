#include "shell/spelling.h"

#include <algorithm>

namespace brevalo {
namespace {

// "de_DE.UTF-8@euro" is "de_DE".
std::string bareLocale(const std::string& locale) {
  return locale.substr(0, locale.find_first_of(".@"));
}

std::string languageOf(const std::string& locale) { return locale.substr(0, locale.find('_')); }

// The dictionary for `locale`: the same name, else the first one of its
// language ("de" finds "de_DE"; "de_AT" finds "de_DE" when that is all).
std::string dictionaryFor(const std::string& locale, const std::vector<std::string>& dictionaries) {
  if (std::find(dictionaries.begin(), dictionaries.end(), locale) != dictionaries.end())
    return locale;
  const std::string language = languageOf(locale);
  for (const auto& dictionary : dictionaries) {
    if (languageOf(dictionary) == language) return dictionary;
  }
  return {};
}

}  // namespace

std::vector<std::string> spellingLanguages(const std::vector<std::string>& desktopLanguages,
                                           const std::vector<std::string>& dictionaries) {
  std::vector<std::string> languages;
  auto add = [&](const std::string& dictionary) {
    if (dictionary.empty()) return;
    if (std::find(languages.begin(), languages.end(), dictionary) == languages.end())
      languages.push_back(dictionary);
  };
  add(dictionaryFor("tr_TR", dictionaries));
  // The desktop's first language that is a language at all ("C" and
  // "POSIX" are not).
  for (const auto& locale : desktopLanguages) {
    std::string bare = bareLocale(locale);
    if (bare.empty() || bare == "C" || bare == "POSIX") continue;
    add(dictionaryFor(bare, dictionaries));
    break;
  }
  return languages;
}

}  // namespace brevalo
