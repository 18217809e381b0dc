#include "x11/layout_languages.h"

#include <algorithm>
#include <iterator>

namespace ov::x11 {

namespace {

struct LayoutLanguage {
  std::string_view layout;
  std::string_view language;
};

// Sorted by layout name. The layouts named by a language code that is also the layout's own
// name ("de", "fr", "ru", …) need no row.
constexpr LayoutLanguage kLanguages[] = {
    {"ara", "ar"}, {"at", "de"}, {"au", "en"}, {"ba", "bs"}, {"br", "pt"}, {"by", "be"},
    {"ca", "fr"},  {"ch", "de"}, {"cn", "zh"}, {"cz", "cs"}, {"dk", "da"}, {"ee", "et"},
    {"gb", "en"},  {"ge", "ka"}, {"gr", "el"}, {"ie", "en"}, {"il", "he"}, {"in", "hi"},
    {"ir", "fa"},  {"jp", "ja"}, {"kr", "ko"}, {"kz", "kk"}, {"latam", "es"}, {"mx", "es"},
    {"no", "nb"},  {"nz", "en"}, {"pk", "ur"}, {"rs", "sr"}, {"se", "sv"}, {"si", "sl"},
    {"ua", "uk"},  {"us", "en"}, {"vn", "vi"}, {"za", "en"},
};

}  // namespace

std::string layout_language_code(std::string_view layout) {
  auto it = std::lower_bound(std::begin(kLanguages), std::end(kLanguages), layout,
                             [](const LayoutLanguage& row, std::string_view name) {
                               return row.layout < name;
                             });
  if (it != std::end(kLanguages) && it->layout == layout)
    return std::string(it->language);
  return std::string(layout);
}

}  // namespace ov::x11
