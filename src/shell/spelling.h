#pragma once

#include <string>
#include <vector>

namespace brevalo {

// The languages text fields are spell-checked in: Turkish, then the
// desktop's own language, each only when a dictionary for it is installed.
// `desktopLanguages` are locale names in the desktop's order of preference
// ("de_DE.UTF-8", "de_DE", "de", "C"); `dictionaries` the installed
// dictionaries' names ("tr_TR", "en_US"). Each language is named as its
// dictionary is; none at all leaves spell-checking off.
std::vector<std::string> spellingLanguages(const std::vector<std::string>& desktopLanguages,
                                           const std::vector<std::string>& dictionaries);

}  // namespace brevalo
