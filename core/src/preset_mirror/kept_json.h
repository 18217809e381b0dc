// A JSON value of the phone's that the desktop only hands on ("editor_catalog",
// "preset_settings", "feedback"). It is kept as the text the phone wrote, checked when the
// snapshot was read; a tree of it is built only when one is asked for. As a tree, every small
// object or array would cost many times its text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/huge_pages.h"

namespace ov::preset_mirror {

class KeptJson {
 public:
  KeptJson() : text_("null") {}
  // `text` must be one JSON value that the snapshot reader has checked.
  explicit KeptJson(std::string_view text) : text_(text) {}

  // The value as the phone wrote it.
  std::string_view text() const { return text_; }
  // The value as a tree: a key given twice in one object keeps its last value.
  nlohmann::json tree() const;

  friend bool operator==(const KeptJson& a, const KeptJson& b) {
    return a.text_ == b.text_ || a.tree() == b.tree();
  }
  friend bool operator==(const KeptJson& a, const nlohmann::json& b) { return a.tree() == b; }

 private:
  // A value of megabytes (a catalog or a list of fills filling the snapshot) is copied whole at
  // once, so it takes huge pages.
  FilledString text_;
};

}  // namespace ov::preset_mirror
