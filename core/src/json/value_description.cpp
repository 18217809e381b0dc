/*
 * Turns a JSON value into a short phrase by its type: scalars carry their value, while containers
 * are named by kind alone.
 */
#include "json/value_description.h"

namespace ov::json {

std::string describe_value(const nlohmann::json& value) {
  using Json = nlohmann::json;
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // With the replace handler, invalid UTF-8 comes out as U+FFFD, where the default strict
      // handler would throw.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace ov::json
