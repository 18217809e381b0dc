// The language of an XKB layout, as the phone names layouts: "us" and "gb" are "en", "de" is
// "de", "ru" is "ru". XKB names most layouts by country; a layout this table does not know is
// named by its own name.
#pragma once

#include <string>
#include <string_view>

namespace ov::x11 {

std::string layout_language_code(std::string_view layout);

}  // namespace ov::x11
