/*
 * Turns the mirrored records into JSON text by appending to one string. Writer places the commas
 * and escapes, and the write_ functions above the public ones call each other in the way the
 * records nest. Nothing sorts the keys: their order is the order of the w.key() lines, so a new
 * field has to be put at its place in byte order. Writer does not check its use either, so each
 * key needs exactly one value after it and each begin its matching end. The mirror_ functions
 * decide whether there is a record to write at all and return nullopt when there is none.
 */
#include "preset_mirror/window_records.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace ov::preset_mirror {
namespace {

// Appends compact JSON. Object keys are written in the order given: every caller below names
// them in ascending byte order.
class Writer {
 public:
  // Keeps a reference, so the string must outlive the Writer. New text goes after whatever the
  // string already holds.
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Writes the comma for the whole pair and sets after_key_, so that the value adds none. In an
  // object, key("a").number(1) and then key("b").number(2) give "a":1,"b":2. Returning the Writer
  // lets the value follow in the same statement.
  Writer& key(std::string_view name) {
    separate();
    out_ += '"';
    out_ += name;  // the callers' own keys need no escapes
    out_ += "\":";
    after_key_ = true;
    return *this;
  }
  // A key that came from the phone.
  Writer& escaped_key(std::string_view name) {
    separate();
    append_escaped(name);
    out_ += ':';
    after_key_ = true;
    return *this;
  }

  void null() {
    separate();
    out_ += "null";
  }
  void boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
  }
  // Takes unsigned values only; a negative argument would be converted to a huge number.
  void number(std::uint64_t v) {
    separate();
    // The largest 64-bit value has 20 digits, which fits with the closing zero byte.
    char buffer[24];
    // The cast makes the argument match %llu whichever type std::uint64_t stands for on the
    // platform.
    const int n = std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(v));
    out_.append(buffer, static_cast<std::size_t>(n));
  }
  void string(std::string_view text) {
    separate();
    append_escaped(text);
  }
  // A value checked by the snapshot reader, copied without its white space.
  void kept(const KeptJson& value) {
    separate();
    append_compact(value.text());
  }

  // The type is chosen at compile time, and whatever is not named falls through to number(). The
  // bool branch is therefore needed: without it true would convert silently and be written as 1.
  template <class T>
  void optional(const std::optional<T>& value) {
    if (!value)
      null();
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
      string(*value);
    else if constexpr (std::is_same_v<T, bool>)
      boolean(*value);
    else if constexpr (std::is_same_v<T, KeptJson>)
      kept(*value);
    else
      number(*value);
  }
  // An empty box becomes null, while a box with an empty string is written as "".
  void optional(const Boxed<std::string>& value) {
    if (value)
      string(*value);
    else
      null();
  }

 private:
  // The separator is handled before the new level is pushed, so the comma is counted in the
  // surrounding container and not in the one being opened.
  void open(char c) {
    separate();
    out_ += c;
    first_.push_back(true);
  }
  // After the pop the outer container is current again. Its flag was already cleared by open(), so
  // the next value there gets its comma.
  void close(char c) {
    out_ += c;
    first_.pop_back();
  }
  // A comma before every value of a container but its first; none right after a key.
  void separate() {
    // The flag serves one value only and is cleared here. For the next value the container's own
    // flag decides.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // The outermost value has no container and so nothing to be separated from.
    if (first_.empty())
      return;
    if (!first_.back())
      out_ += ',';
    first_.back() = false;
  }

  // As the phone's strings are read (valid UTF-8) and as JSON requires: quote, backslash and
  // control characters escaped, everything else copied.
  void append_escaped(std::string_view text) {
    out_ += '"';
    // run is the start of the text not yet copied. Plain stretches are copied in one piece when a
    // character needing an escape turns up: a"b copies a, writes the escaped quote and then copies
    // b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Where char is signed, bytes of UTF-8 sequences would be negative, fall below 0x20 and be
      // escaped as control characters.
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\')
        continue;
      out_.append(text.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out_ += buffer;
        }
      }
    }
    // Copies what follows the last escape, or the whole text if there was none.
    out_.append(text.substr(run));
    out_ += '"';
  }

  // Copies JSON text leaving out the white space between tokens; strings stay as written.
  void append_compact(std::string_view text) {
    // Expects well-formed JSON and does not check it. Works with run as append_escaped does: { "a
    // b" : 1 } comes out as {"a b":1}, because the space in the key lies inside a string.
    std::size_t run = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        // The character after a backslash is skipped, so an escaped quote does not end the string.
        // In a pair of backslashes the second is skipped too, so a quote right after the pair does
        // end it.
        if (c == '\\')
          ++i;
        else if (c == '"')
          in_string = false;
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        out_.append(text.substr(run, i - run));
        run = i + 1;
      }
    }
    out_.append(text.substr(run));
  }

  std::string& out_;
  // One entry for each open container, innermost last; true while nothing has been written in it.
  std::vector<bool> first_;
  // True between a key and its value.
  bool after_key_ = false;
};

void write_rect(Writer& w, const GridRect& rect) {
  w.begin_object();
  w.key("col").number(rect.col);
  w.key("cols").number(rect.cols);
  w.key("row").number(rect.row);
  w.key("rows").number(rect.rows);
  w.end_object();
}

// A description carries text and title, the other two kinds a target. The last branch takes
// whatever is left to be a Macro, and std::get throws if it is not, so a new kind of action needs
// its own branch before it.
void write_action(Writer& w, const KeyAction& action) {
  w.begin_object();
  w.key("kind").string(key_action_kind(action));
  if (const auto* description = std::get_if<KeyAction::Description>(&action.value)) {
    w.key("text").string(description->text);
    w.key("title").string(description->title);
  } else if (const auto* preset = std::get_if<KeyAction::Preset>(&action.value)) {
    w.key("target").string(preset->target);
  } else {
    w.key("target").string(std::get<KeyAction::Macro>(action.value).target);
  }
  w.end_object();
}

void write_key(Writer& w, const KeyProperties& key) {
  w.begin_object();
  w.key("action");
  if (key.action)
    write_action(w, *key.action);
  else
    w.null();
  w.key("consumer_usage").optional(key.consumer_usage);
  w.key("fill").string(key.fill);
  w.key("icon").string(key.icon);
  w.key("keyboard").boolean(key.keyboard);
  w.key("label").string(key.label);
  w.key("shortcut").string(key.shortcut);
  w.key("show_label").boolean(key.show_label);
  w.key("usages").begin_array();
  for (auto usage : key.usages)
    w.number(usage);
  w.end_array();
  w.end_object();
}

void write_widget(Writer& w, const Widget& widget) {
  w.begin_object();
  w.key("can_delete").optional(widget.can_delete);
  w.key("can_duplicate").optional(widget.can_duplicate);
  w.key("can_rotate").optional(widget.can_rotate);
  w.key("caption").optional(widget.caption);
  w.key("col").number(widget.col);
  w.key("cols").number(widget.cols);
  w.key("fill_rgb").optional(widget.fill_rgb);
  // Both keys are written for each glyph, so an empty glyph still gives an object, with two nulls.
  w.key("glyphs").begin_array();
  for (const auto& glyph : widget.glyphs) {
    w.begin_object();
    w.key("icon").optional(glyph.icon());
    w.key("text").optional(glyph.text());
    w.end_object();
  }
  w.end_array();
  w.key("icon").optional(widget.icon);
  w.key("id").string(widget.id);
  w.key("ink_rgb").optional(widget.ink_rgb);
  w.key("key");
  if (widget.key)
    write_key(w, *widget.key);
  else
    w.null();
  w.key("label").string(widget.label);
  w.key("min_cols").optional(widget.min_cols);
  w.key("min_rows").optional(widget.min_rows);
  // A missing list is written as null and an empty one as [], so the reader can tell the two
  // apart.
  w.key("mouse_buttons");
  if (widget.mouse_buttons) {
    w.begin_array();
    for (const auto& button : *widget.mouse_buttons)
      w.string(button);
    w.end_array();
  } else {
    w.null();
  }
  w.key("picture").optional(widget.picture);
  w.key("row").number(widget.row);
  w.key("rows").number(widget.rows);
  w.key("tools").begin_array();
  for (const auto& tool : widget.tools) {
    w.begin_object();
    w.key("active").boolean(tool.active);
    w.key("enabled").boolean(tool.enabled);
    w.key("icon").string(tool.icon);
    w.key("id").string(tool.id);
    w.key("label").string(tool.label);
    w.end_object();
  }
  w.end_array();
  w.key("type").optional(widget.type);
  w.end_object();
}

void write_document(Writer& w, const Document& doc) {
  w.begin_object();
  w.key("blocked").begin_array();
  for (const auto& rect : doc.blocked)
    write_rect(w, rect);
  w.end_array();
  w.key("can_redo").boolean(doc.can_redo);
  w.key("can_reset").boolean(doc.can_reset);
  w.key("can_undo").boolean(doc.can_undo);
  w.key("canvas_artwork_version").optional(doc.canvas_artwork_version);
  w.key("canvas_background").optional(doc.canvas_background);
  w.key("canvas_dark").optional(doc.canvas_dark);
  w.key("canvas_preview").optional(doc.canvas_preview);
  w.key("columns").number(doc.columns);
  w.key("dirty").boolean(doc.dirty);
  w.key("feedback").optional(doc.feedback);
  w.key("id").string(doc.id);
  w.key("preset_settings").optional(doc.preset_settings);
  w.key("revision").number(doc.revision);
  w.key("rows").number(doc.rows);
  w.key("widgets").begin_array();
  for (const auto& widget : doc.widgets)
    write_widget(w, widget);
  w.end_array();
  w.end_object();
}

// Serves both palettes of the snapshot. Items without action, cols or rows get null there, so all
// items have the same keys.
void write_palette(Writer& w, const RecordList<PaletteItem>& items) {
  w.begin_array();
  for (const auto& item : items) {
    w.begin_object();
    w.key("action").optional(item.action);
    w.key("cols").optional(item.cols);
    w.key("icon").string(item.icon);
    w.key("label").string(item.label);
    w.key("rows").optional(item.rows);
    w.key("type").string(item.type);
    w.end_object();
  }
  w.end_array();
}

void write_interaction(Writer& w, const Interaction& interaction) {
  w.begin_object();
  w.key("from_mac").boolean(interaction.from_mac);
  w.key("ghost");
  if (interaction.ghost)
    write_rect(w, *interaction.ghost);
  else
    w.null();
  w.key("hovered").optional(interaction.hovered);
  w.key("revision").number(interaction.revision);
  w.key("selected").optional(interaction.selected);
  w.key("valid").boolean(interaction.valid);
  w.end_object();
}

}  // namespace

const Interaction* shown_interaction(const Snapshot& snapshot,
                                     const std::optional<Interaction>& interaction) {
  // An interaction of another revision may name widgets or cells that the document does not have.
  // With a document at revision 7, one of revision 8 is held back.
  if (!snapshot.document || !interaction || interaction->revision != snapshot.document->revision)
    return nullptr;
  // The pointer leads into the caller's optional and is good only as long as that is neither
  // changed nor destroyed.
  return &*interaction;
}

// Writes the interaction it is given without comparing revisions, so callers pass the result of
// shown_interaction. A null pointer becomes null in the text.
std::string snapshot_record_json(const Snapshot& snapshot, const Interaction* interaction) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("action_icons").begin_object();
  // Written in the order the container yields its names. The sorted output therefore depends on
  // that container going through them in ascending byte order.
  for (const auto& [name, picture] : snapshot.action_icons)
    w.escaped_key(name).string(picture);
  w.end_object();
  w.key("action_palette");
  write_palette(w, snapshot.action_palette);
  w.key("active_id").optional(snapshot.active_id);
  w.key("browse_supported").boolean(snapshot.browse_supported);
  w.key("copied_id").optional(snapshot.copied_id);
  w.key("document");
  if (snapshot.document)
    write_document(w, *snapshot.document);
  else
    w.null();
  w.key("editing_id").optional(snapshot.editing_id);
  w.key("error").optional(snapshot.error);
  // There is no branch for none here, so the kept text must hold a value; without one the colon
  // would have nothing after it.
  w.key("fills").kept(snapshot.fills);
  w.key("interaction");
  if (interaction)
    write_interaction(w, *interaction);
  else
    w.null();
  w.key("library").begin_array();
  for (const auto& preset : snapshot.library) {
    w.begin_object();
    w.key("icon").optional(preset.icon);
    w.key("id").string(preset.id);
    w.key("name").string(preset.name);
    w.key("picture").optional(preset.picture);
    w.end_object();
  }
  w.end_array();
  w.key("macros").begin_array();
  for (const auto& macro : snapshot.macros) {
    w.begin_object();
    w.key("id").string(macro.id);
    w.key("name").string(macro.name);
    w.end_object();
  }
  w.end_array();
  w.key("palette");
  write_palette(w, snapshot.palette);
  w.key("response").number(snapshot.response);
  w.key("result").optional(snapshot.result);
  w.end_object();
  return out;
}

std::string interaction_record_json(const Interaction& interaction) {
  std::string out;
  Writer w(out);
  write_interaction(w, interaction);
  return out;
}

std::string kept_json_text(const KeptJson& value) {
  std::string out;
  Writer w(out);
  // No container is open, so separate() adds nothing and the text is just the compacted value.
  w.kept(value);
  return out;
}

std::optional<std::string> mirror_snapshot_json(const MirrorState& mirror) {
  const auto& snapshot = mirror.snapshot();
  if (!snapshot)
    return std::nullopt;
  // The snapshot and its interaction come from the same mirror. If they do not match, the snapshot
  // is still written, with null as its interaction.
  return snapshot_record_json(*snapshot, shown_interaction(*snapshot, mirror.interaction()));
}

std::optional<std::string> mirror_interaction_json(const MirrorState& mirror) {
  const auto& snapshot = mirror.snapshot();
  // Without a snapshot there is no document to match, so the stored interaction is not even looked
  // at. A mismatch ends in nullopt as well, not in the text null.
  const Interaction* shown = snapshot ? shown_interaction(*snapshot, mirror.interaction()) : nullptr;
  if (!shown)
    return std::nullopt;
  return interaction_record_json(*shown);
}

std::optional<std::string> mirror_editor_catalog_json(const MirrorState& mirror) {
  const KeptJson* catalog = mirror.watched_editor_catalog();
  // Null when the session is not watched or no catalog has arrived; both read the same to the
  // window.
  if (!catalog)
    return std::nullopt;
  return kept_json_text(*catalog);
}

}  // namespace ov::preset_mirror
