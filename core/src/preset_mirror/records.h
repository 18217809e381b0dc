// The preset records as the phone sends them in JSON. The phone owns and draws its presets; the
// desktop keeps these as plain values inside the mirror and never sends them back in this form.
//
// A phone may fill a 2 MiB snapshot with the smallest records it can write, so the records of
// which it can send many (glyphs, widgets) keep their usually missing parts boxed, and the
// values only handed on are kept as text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/huge_pages.h"
#include "preset_mirror/boxed.h"
#include "preset_mirror/kept_json.h"

namespace ov::preset_mirror {

// A list as the phone sends it. The reader sizes a long one exactly and fills it whole, so a
// list of megabytes (a snapshot of a few hundred thousand tiny records) takes huge pages.
template <class T>
using RecordList = std::vector<T, FilledBlockAllocator<T>>;

// A rectangle of grid cells: columns col .. col + cols - 1, rows row .. row + rows - 1.
struct GridRect {
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  friend bool operator==(const GridRect&, const GridRect&) = default;
};

// A symbol drawn on a control.
struct Glyph {
  struct Texts {
    std::optional<std::string> icon;
    std::optional<std::string> text;
    friend bool operator==(const Texts&, const Texts&) = default;
  };
  Boxed<Texts> texts;  // absent while the glyph has neither

  const std::optional<std::string>& icon() const { return texts ? texts->icon : kNone; }
  const std::optional<std::string>& text() const { return texts ? texts->text : kNone; }
  friend bool operator==(const Glyph&, const Glyph&) = default;

 private:
  static inline const std::optional<std::string> kNone;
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
  Boxed<RecordList<std::string>> mouse_buttons;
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
  std::optional<std::string> icon;
  std::optional<std::string> picture;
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
