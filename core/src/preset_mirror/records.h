// The preset records as the phone sends them in JSON. The phone owns and draws its presets; the
// desktop keeps these as plain values inside the mirror and never sends them back in this form.
//
// A phone may fill a 2 MiB snapshot with the smallest records it can write, so the records of
// which it can send many (glyphs, widgets) keep their usually missing parts boxed or packed, and
// the values only handed on are kept as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/huge_pages.h"
#include "preset_mirror/boxed.h"
#include "preset_mirror/kept_json.h"
#include "preset_mirror/packed_bytes.h"

namespace ov::preset_mirror {

// A list as the phone sends it. The reader sizes a long one exactly and fills it whole, so a
// list of megabytes (a snapshot of a few hundred thousand tiny records) takes huge pages.
//
// Lists and boxes make a record without arguments by default-initialisation (huge_pages.h,
// boxed.h): every member of a record type below has an initialiser of its own.
template <class T>
using RecordList = std::vector<T, FilledBlockAllocator<T>>;

// A list of texts kept in one block. A list of many short texts would otherwise take one
// allocation for each text too long to live inside its std::string.
class TextList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const TextList* list, std::size_t at) : list_(list), at_(at) {}
    std::string_view operator*() const { return (*list_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      auto before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    const TextList* list_ = nullptr;
    std::size_t at_ = 0;
  };

  TextList() = default;
  TextList(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts)
      add([&](auto& bytes) {
        bytes.append(t);
        return true;
      });
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::size_t capacity() const { return ends_.capacity(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(from, ends_[i] - from);
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Room for `texts` more texts of `bytes` bytes in all.
  void reserve(std::size_t texts, std::size_t bytes) {
    ends_.reserve(ends_.size() + texts);
    bytes_.reserve(bytes_.size() + bytes);
  }
  // Adds one text: `write` appends its bytes to the string it is given; false when it fails
  // (nothing is added then).
  template <class Write>
  bool add(Write&& write) {
    const std::size_t before = bytes_.size();
    if (!write(bytes_)) {
      bytes_.resize(before);
      return false;
    }
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    return true;
  }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }

  friend bool operator==(const TextList&, const TextList&) = default;

 private:
  // Filled whole once sized, as the lists are (RecordList).
  FilledString bytes_;
  RecordList<std::uint32_t> ends_;  // where each text ends in bytes_
};

// A rectangle of grid cells: columns col .. col + cols - 1, rows row .. row + rows - 1.
struct GridRect {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  friend bool operator==(const GridRect&, const GridRect&) = default;
};

// A symbol drawn on a control: an icon, a text, both or neither.
class Glyph {
 public:
  std::optional<std::string_view> icon() const {
    const Layout at = layout();
    if ((at.has & kIcon) == 0)
      return std::nullopt;
    return at.bytes.substr(0, at.icon_size);
  }
  std::optional<std::string_view> text() const {
    const Layout at = layout();
    if ((at.has & kText) == 0)
      return std::nullopt;
    return at.bytes.substr(at.icon_size);
  }
  // Sets both texts, kept in `arena` (box_arena.h) when there is one and they do not fit in
  // place.
  void set(std::optional<std::string_view> icon, std::optional<std::string_view> text,
           BoxArena* arena = nullptr) {
    const unsigned has = (icon ? kIcon : 0) | (text ? kText : 0);
    if (has == 0) {
      packed_ = PackedBytes();
      return;
    }
    if (has == kIcon)
      return set_icon(*icon, arena);
    if (has == kText)
      return set_text(*text, arena);
    // Which texts there are, then the icon's length where there are both, 7 bits a byte,
    // lowest first, the top bit set on all bytes but the last.
    char head[11] = {static_cast<char>(has)};
    std::size_t head_size = 1;
    std::size_t left = icon->size();
    for (; left > 0x7F; left >>= 7)
      head[head_size++] = static_cast<char>((left & 0x7F) | 0x80);
    head[head_size++] = static_cast<char>(left);
    packed_.assign({std::string_view(head, head_size), *icon, *text}, arena);
  }
  // As set, for a glyph of a text alone, the usual one.
  void set_text(std::string_view text, BoxArena* arena = nullptr) {
    packed_.assign(static_cast<char>(kText), text, arena);
  }
  // As set, for a glyph of an icon alone.
  void set_icon(std::string_view icon, BoxArena* arena = nullptr) {
    packed_.assign(static_cast<char>(kIcon), icon, arena);
  }
  // Whether the texts live in an arena.
  bool in_arena() const { return packed_.in_arena(); }

  friend bool operator==(const Glyph&, const Glyph&) = default;

 private:
  static constexpr unsigned kIcon = 1;
  static constexpr unsigned kText = 2;
  struct Layout {
    unsigned has = 0;
    std::size_t icon_size = 0;
    std::string_view bytes;  // the icon's, then the text's
  };
  Layout layout() const {
    const std::string_view v = packed_.view();
    Layout at;
    if (v.empty())
      return at;
    at.has = static_cast<unsigned char>(v[0]);
    std::size_t from = 1;
    if (at.has == (kIcon | kText)) {
      for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(v[from++]);
        at.icon_size |= std::size_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0)
          break;
      }
    }
    at.bytes = v.substr(from);
    if (at.has == kIcon)
      at.icon_size = at.bytes.size();
    return at;
  }

  // A glyph with a short text or none takes no allocation: seven bytes fit in place.
  PackedBytes packed_;
};

// What a key does instead of pressing keys. On the wire an object tagged by "kind".
struct KeyAction {
  struct Preset {
    std::string target;  // id of the preset to switch to
    friend bool operator==(const Preset&, const Preset&) = default;
  };
  struct Macro {
    std::string target;  // id of the recorded macro
    friend bool operator==(const Macro&, const Macro&) = default;
  };
  struct Description {
    std::string title;
    std::string text;
    friend bool operator==(const Description&, const Description&) = default;
  };

  std::variant<Preset, Macro, Description> value;
  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};

// "preset", "macro" or "description".
std::string_view key_action_kind(const KeyAction& action);

struct KeyProperties {
  std::string label;
  std::string shortcut;
  RecordList<std::uint32_t> usages;  // keyboard-page HID usages, in order
  std::optional<std::uint16_t> consumer_usage;
  Boxed<KeyAction> action;
  bool keyboard = false;
  std::string icon;  // catalog icon id; "" the default icon, "none" no icon
  std::string fill;  // catalog fill id; "" the default fill
  bool show_label = false;
  friend bool operator==(const KeyProperties&, const KeyProperties&) = default;
};

struct WidgetTool {
  std::string id;
  std::string label;
  std::string icon;
  bool enabled = false;
  bool active = false;
  friend bool operator==(const WidgetTool&, const WidgetTool&) = default;
};

// One control of a layout.
struct Widget {
  std::string id;
  std::string label;
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  Boxed<std::string> type;
  Boxed<std::string> caption;
  Boxed<std::string> icon;
  Boxed<std::string> picture;
  RecordList<Glyph> glyphs;
  std::optional<std::uint32_t> fill_rgb;
  std::optional<std::uint32_t> ink_rgb;
  Boxed<TextList> mouse_buttons;
  std::optional<bool> can_delete;
  std::optional<bool> can_duplicate;
  std::optional<bool> can_rotate;
  Boxed<KeyProperties> key;
  std::optional<std::uint32_t> min_cols;
  std::optional<std::uint32_t> min_rows;
  RecordList<WidgetTool> tools;
  friend bool operator==(const Widget&, const Widget&) = default;
};

// The layout of one preset.
struct Document {
  std::string id;
  std::uint64_t revision = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  RecordList<Widget> widgets;
  std::optional<std::string> canvas_preview;
  std::optional<std::uint32_t> canvas_background;
  std::optional<bool> canvas_dark;
  std::optional<std::uint32_t> canvas_artwork_version;
  std::optional<KeptJson> preset_settings;
  bool can_undo = false;
  bool can_redo = false;
  bool can_reset = false;
  RecordList<GridRect> blocked;
  std::optional<KeptJson> feedback;
  bool dirty = false;
  friend bool operator==(const Document&, const Document&) = default;
};

// One entry of the phone's preset library.
struct PresetSummary {
  std::string id;
  std::string name;
  Boxed<std::string> icon;
  Boxed<std::string> picture;
  friend bool operator==(const PresetSummary&, const PresetSummary&) = default;
};

// A saved macro, the target of a "macro" key action.
struct ActionTarget {
  std::string id;
  std::string name;
  friend bool operator==(const ActionTarget&, const ActionTarget&) = default;
};

// A control that can be added to the layout.
struct PaletteItem {
  std::string type;
  std::string label;
  std::string icon;
  std::optional<std::uint32_t> cols;
  std::optional<std::uint32_t> rows;
  std::optional<std::string> action;  // "preset", "macro" or "description" on a "KEY" entry
  friend bool operator==(const PaletteItem&, const PaletteItem&) = default;
};

// The whole state of the phone's preset editor, as one JSON object.
struct Snapshot {
  RecordList<PresetSummary> library;
  RecordList<ActionTarget> macros;
  std::optional<Document> document;
  std::optional<std::string> error;
  bool browse_supported = false;
  std::optional<std::string> result;
  std::uint64_t response = 0;
  std::optional<std::string> active_id;
  std::optional<std::string> editing_id;
  std::optional<std::string> copied_id;
  RecordList<PaletteItem> palette;
  RecordList<PaletteItem> action_palette;
  KeptJson fills = KeptJson("[]");  // a list of texts that only the window reads
  std::map<std::string, std::string> action_icons;
  // Moved out into the mirror when the snapshot is accepted; always empty in a stored snapshot.
  std::optional<KeptJson> editor_catalog;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The phone's live editing state: selection, hover and the rectangle being placed.
struct Interaction {
  std::uint64_t revision = 0;  // revision of the document it belongs to
  std::optional<std::string> selected;
  std::optional<std::string> hovered;
  std::optional<GridRect> ghost;
  bool valid = false;
  bool from_mac = false;  // caused by the desktop's own operations
  friend bool operator==(const Interaction&, const Interaction&) = default;
};

}  // namespace ov::preset_mirror
