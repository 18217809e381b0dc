/*
 * Hands out the preset model bytes only when they fit the capacity.
 */
#include "ports/system_facts.h"

namespace ov {

std::optional<std::vector<std::uint8_t>> FixedSystemFacts::model_value(std::size_t capacity) {
  if (!model || model->size() > capacity)
    return std::nullopt;
  return model;
}

}  // namespace ov
