#include "preset_mirror/record_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "preset_mirror/json_cursor.h"

namespace ov::preset_mirror {
namespace {

constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

// ---- boxes ---------------------------------------------------------------------------------

// The boxes of a snapshot read on this thread go into an arena once the snapshot has shown a
// list of thousands of records: only a dense snapshot can hold thousands of boxes, and a
// snapshot of the usual few dozen keeps its boxes in plain allocations instead of a huge page.
constexpr std::size_t kDenseList = 4096;

class DenseBoxes {
 public:
  DenseBoxes() : outer_(std::exchange(current_, this)) {}
  ~DenseBoxes() { current_ = outer_; }
  DenseBoxes(const DenseBoxes&) = delete;
  DenseBoxes& operator=(const DenseBoxes&) = delete;

  static void note_list(std::size_t elements) {
    if (current_ != nullptr && elements >= kDenseList)
      current_->dense_ = true;
  }
  static BoxArena* arena() {
    return current_ != nullptr && current_->dense_ ? &current_->arena_ : nullptr;
  }

 private:
  static thread_local DenseBoxes* current_;
  DenseBoxes* outer_;
  bool dense_ = false;
  BoxArena arena_;
};

thread_local DenseBoxes* DenseBoxes::current_ = nullptr;

template <class T>
[[gnu::always_inline]] inline T& make_box(Boxed<T>& box) {
  return box.emplace_in(DenseBoxes::arena());
}

// ---- structure -----------------------------------------------------------------------------

enum class Opened { failed, empty, members };

// Reads the opening brace of an object at nesting level `level`, and its closing one when the
// object is empty.
[[gnu::always_inline]] inline Opened open_object(JsonCursor& c, int level) {
  if (c.failed())
    return Opened::failed;
  if (c.peek() != '{') {
    c.fail("invalid type: expected an object");
    return Opened::failed;
  }
  if (!c.check_level(level))
    return Opened::failed;
  c.advance();
  if (c.peek() == '}') {
    c.advance();
    return Opened::empty;
  }
  return Opened::members;
}

// The members of an object that open_object found not empty, up to its closing brace;
// read_member reads one key, its colon and its value.
template <class ReadMember>
[[gnu::always_inline]] inline bool read_open_members(JsonCursor& c, ReadMember&& read_member) {
  for (;;) {
    if (!read_member())
      return false;
    const char next = c.peek();
    if (next == ',') {
      c.advance();
      continue;
    }
    if (next == '}') {
      c.advance();
      return true;
    }
    return c.fail("expected '}'");
  }
}

// Reads an object at nesting level `level`; read_member reads one key, its colon and its value.
template <class ReadMember>
bool read_members(JsonCursor& c, int level, ReadMember&& read_member) {
  const Opened opened = open_object(c, level);
  return opened == Opened::members ? read_open_members(c, read_member) : opened == Opened::empty;
}

// Reads an object at nesting level `level`, handing each key to on_key, which must consume the
// value. The key view is valid only until on_key reads from the cursor.
template <class OnKey>
bool read_object(JsonCursor& c, int level, OnKey&& on_key) {
  return read_members(c, level, [&] {
    std::string_view key;
    return c.read_key(key) && c.expect(':') && on_key(key);
  });
}

// Reads an array at nesting level `level`; on_item reads one element (at level + 1).
template <class OnItem>
bool read_array(JsonCursor& c, int level, OnItem&& on_item) {
  if (c.failed())
    return false;
  if (c.peek() != '[')
    return c.fail("invalid type: expected an array");
  if (!c.check_level(level))
    return false;
  c.advance();
  if (c.peek() == ']') {
    c.advance();
    return true;
  }
  for (;;) {
    if (!on_item())
      return false;
    const char next = c.peek();
    if (next == ',') {
      c.advance();
      continue;
    }
    if (next == ']') {
      c.advance();
      return true;
    }
    return c.fail("expected ']'");
  }
}

// Keys are a few bytes long: compared in line, without a library call for each.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k])
      return false;
  }
  return true;
}

// The known keys of one record and which of them must appear. Up to 32 keys.
template <std::size_t N>
struct Fields {
  static_assert(N <= 32);
  constexpr Fields(const std::array<std::string_view, N>& known, std::uint32_t must = 0)
      : names(known), required(must) {
    for (std::size_t i = 0; i < N; ++i)
      keys[i] = KeyPattern(names[i]);
  }

  static constexpr std::size_t kCount = N;
  std::array<std::string_view, N> names;
  std::uint32_t required = 0;
  std::array<KeyPattern, N> keys{};

  // Looks from `from` on first, then from the start: phones write a record's keys in its
  // field order, so the key after the last one found is usually the next name.
  int find(std::string_view key, std::size_t from) const {
    if (key.empty())
      return -1;
    const std::size_t n = names.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = from + k < n ? from + k : from + k - n;
      if (same_text(names[i], key))
        return static_cast<int>(i);
    }
    return -1;
  }
};

// The order in which the last record of one kind gave its keys: the records of one list are
// written alike, also where they leave out the same optional fields.
template <std::size_t N>
struct KeyOrder {
  // after[i] is the key that followed key i, after[N] the key the record began with; until a
  // record has shown otherwise, the field order.
  std::array<std::uint8_t, N + 1> after = [] {
    std::array<std::uint8_t, N + 1> order{};
    for (std::size_t i = 0; i < N; ++i)
      order[i] = static_cast<std::uint8_t>(i + 1 < N ? i + 1 : 0);
    order[N] = 0;
    return order;
  }();
};

template <class Fields>
class SeenFields {
 public:
  using Order = KeyOrder<Fields::kCount>;

  SeenFields(const Fields& fields, Order& order)
      : fields_(fields), order_(order), next_(order.after[Fields::kCount]) {}

  // The key that usually comes next, the one that followed the last one found in the record
  // before: when it is next in the text, it is consumed with its quotes and its colon and its
  // index returned; otherwise -1 and nothing is consumed.
  [[gnu::always_inline]] int take_expected(JsonCursor& c) const {
    return c.take_key_and_colon(fields_.keys[next_]) ? static_cast<int>(next_) : -1;
  }
  // The index of a known key; -1 for an unknown one.
  int find(std::string_view key) const { return fields_.find(key, next_); }

  // Notes field i as read; false (after failing the cursor) when it was read before.
  [[gnu::always_inline]] bool mark(JsonCursor& c, int i) {
    const auto at = static_cast<std::size_t>(i);
    order_.after[last_] = static_cast<std::uint8_t>(at);
    last_ = at;
    next_ = order_.after[at];
    const std::uint32_t bit = 1u << i;
    if (seen_ & bit)
      return c.fail("duplicate field `" + std::string(fields_.names[at]) + "`");
    seen_ |= bit;
    return true;
  }

  bool complete(JsonCursor& c) const {
    if (c.failed())
      return false;
    const std::uint32_t missing = fields_.required & ~seen_;
    return missing == 0 || name_missing(c, missing);
  }

 private:
  // Out of line: the common path above stays small enough to inline into every record.
  [[gnu::noinline]] bool name_missing(JsonCursor& c, std::uint32_t missing) const {
    for (std::size_t i = 0; i < fields_.names.size(); ++i) {
      if (missing & (1u << i))
        return c.fail("missing field `" + std::string(fields_.names[i]) + "`");
    }
    return false;
  }

  const Fields& fields_;
  Order& order_;
  std::uint32_t seen_ = 0;
  std::size_t last_ = Fields::kCount;  // the key found last; kCount before the first
  std::size_t next_;
};

template <std::size_t N>
constexpr std::uint32_t mask(const std::array<int, N>& indices) {
  std::uint32_t m = 0;
  for (int i : indices)
    m |= 1u << i;
  return m;
}

// The keys of a record that open_object found not empty: each known key once, dispatched by
// its index.
template <class Fields, class OnField>
[[gnu::noinline]] bool read_record_keys(JsonCursor& c, const Fields& fields,
                                        KeyOrder<Fields::kCount>& order, OnField& on_field) {
  SeenFields<Fields> seen(fields, order);
  const bool ok = read_open_members(c, [&]() __attribute__((always_inline)) {
    int i = seen.take_expected(c);
    if (i < 0) {
      std::string_view key;
      if (!c.read_key(key))
        return false;
      i = seen.find(key);
      if (!c.expect(':'))
        return false;
    }
    if (i < 0)
      return c.skip_value();
    return seen.mark(c, i) && on_field(i);
  });
  return ok && seen.complete(c);
}

// Runs a record's object loop. The empty record, as a dense list of the smallest records has
// them, is taken in line before anything is set up for its keys.
template <class Fields, class OnField>
[[gnu::always_inline]] inline bool read_record(JsonCursor& c, int level, const Fields& fields,
                                               OnField&& on_field) {
  // Per kind of record (each has its own Fields) and thread.
  static thread_local KeyOrder<Fields::kCount> order;
  switch (open_object(c, level)) {
    case Opened::failed:
      return false;
    case Opened::empty:
      return fields.required == 0 || SeenFields<Fields>(fields, order).complete(c);
    case Opened::members:
      break;
  }
  return read_record_keys(c, fields, order, on_field);
}

// ---- values --------------------------------------------------------------------------------

[[gnu::always_inline]] inline bool read_text(JsonCursor& c, std::string& out) {
  return c.read_string(out);
}

bool read_opt_text(JsonCursor& c, std::optional<std::string>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  return c.read_string(out.emplace());
}

bool read_opt_text(JsonCursor& c, Boxed<std::string>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  return c.read_string(make_box(out));
}

template <class T>
[[gnu::always_inline]] inline bool read_uint(JsonCursor& c, std::uint64_t max, T& out) {
  std::uint64_t v = 0;
  if (!c.read_unsigned(max, v))
    return false;
  out = static_cast<T>(v);
  return true;
}

template <class T>
bool read_opt_uint(JsonCursor& c, std::uint64_t max, std::optional<T>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  return read_uint(c, max, out.emplace());
}

bool read_opt_bool(JsonCursor& c, std::optional<bool>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  return c.read_bool(out.emplace());
}

bool read_opt_value(JsonCursor& c, int level, std::optional<KeptJson>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (!c.read_value_text(level, text))
    return false;
  out.emplace(text);
  return true;
}

// Reads an array into `out` (cleared first), read_one adding each element. A long list is
// sized once it is known to be long: `reserve` gets the extent of the rest of it.
template <class List, class Reserve, class ReadOne>
bool read_sized_list(JsonCursor& c, int level, List& out, Reserve reserve, ReadOne read_one) {
  constexpr std::size_t kShortList = 64;
  out.clear();
  bool sized = false;
  return read_array(c, level, [&] {
    if (!sized && out.size() >= kShortList) {
      sized = true;
      reserve(c.measure_rest_of_array());
    }
    return read_one();
  });
}

// Reads an array into `out`, element by element. A long list is sized exactly once it is
// known to be long, instead of growing by doubling (which holds the old and the new block at
// once, and leaves up to half unused); the reservation stays within a few times the text of
// the elements, whatever they turn out to be. The reserved block is then filled whole, which
// is what lets a block of megabytes take huge pages (RecordList).
//
// With `kEmptyIsDefault` (records whose empty object `{}` reads as the default record), a run
// of empty objects after a default record is taken at once, as far as the list has room.
template <bool kEmptyIsDefault = false, class T, class ReadOne>
bool read_items(JsonCursor& c, int level, RecordList<T>& out, ReadOne read_one) {
  constexpr std::size_t kMaxBytesPerTextByte = 12;
  return read_sized_list(
      c, level, out,
      [&](const JsonCursor::ArrayExtent& rest) {
        DenseBoxes::note_list(out.size() + rest.elements);
        out.reserve(out.size() +
                    std::min(rest.elements, rest.bytes * kMaxBytesPerTextByte / sizeof(T) + 1));
      },
      [&] {
        T& item = out.emplace_back();
        if (!read_one(item))
          return false;
        if constexpr (kEmptyIsDefault) {
          // Runs follow a default record (most often itself `{}`); the elements' level has
          // passed the depth check for the one just read.
          if (item == T{}) {
            if (const std::size_t room = out.capacity() - out.size())
              out.resize(out.size() + c.take_empty_objects(room));
          }
        }
        return true;
      });
}

// As read_items, for texts: a long list is sized by its count and its bytes (the bytes of its
// text bound those of its strings).
[[gnu::noinline]] bool read_text_list(JsonCursor& c, int level, TextList& out) {
  return read_sized_list(
      c, level, out,
      [&](const JsonCursor::ArrayExtent& rest) {
        out.reserve(std::min(rest.elements, rest.bytes / 2 + 1), rest.bytes);
      },
      [&] {
        if (!out.add([&](auto& bytes) { return c.append_string(bytes); }))
          return false;
        // The strings that follow, in this loop: as far as the list has room, since a list is
        // sized once it is known to be long.
        using Next = JsonCursor::NextString;
        while (out.size() < out.capacity()) {
          Next next = Next::none;
          if (!out.add([&](auto& bytes) {
                return (next = c.take_next_string(&bytes)) == Next::taken;
              }))
            return next == Next::none;
        }
        return true;
      });
}

// A list of texts that is only handed on: checked, and kept as its text.
bool read_text_list_text(JsonCursor& c, int level, KeptJson& out) {
  c.peek();
  const std::size_t start = c.position();
  auto skip = [&] {
    if (!c.skip_string())
      return false;
    using Next = JsonCursor::NextString;
    Next next = Next::taken;
    while (next == Next::taken)
      next = c.take_next_string(static_cast<std::string*>(nullptr));
    return next == Next::none;
  };
  if (!read_array(c, level, skip))
    return false;
  out = KeptJson(c.text_since(start));
  return true;
}

// A map from text to text; a repeated key keeps its last value.
bool read_text_map(JsonCursor& c, int level, std::map<std::string, std::string>& out) {
  out.clear();
  return read_object(c, level, [&](std::string_view key) {
    std::string name(key);
    std::string value;
    if (!c.read_string(value))
      return false;
    out.insert_or_assign(std::move(name), std::move(value));
    return true;
  });
}

template <bool kEmptyIsDefault = false, class T, class ReadOne>
bool read_list(JsonCursor& c, int level, RecordList<T>& out, ReadOne read_one) {
  return read_items<kEmptyIsDefault>(c, level, out,
                                     [&](T& item) { return read_one(c, level + 1, item); });
}

// ---- records -------------------------------------------------------------------------------

bool read_grid_rect(JsonCursor& c, int level, GridRect& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"col", "row", "cols", "rows"};
  static constexpr Fields kFields{kNames, 0b1111};
  return read_record(c, level, kFields, [&](int i) {
    switch (i) {
      case 0:
        return read_uint(c, kU32, r.col);
      case 1:
        return read_uint(c, kU32, r.row);
      case 2:
        return read_uint(c, kU32, r.cols);
      default:
        return read_uint(c, kU32, r.rows);
    }
  });
}

// A glyph's keys, by their index in its record.
constexpr std::array<std::string_view, 2> kGlyphKeys = {"icon", "text"};

// A glyph written any other way than one text or icon alone: its texts are gathered here
// first and packed once the glyph is read.
[[gnu::noinline]] bool read_glyph_keys(JsonCursor& c, int level, Glyph& g) {
  static constexpr Fields kFields{kGlyphKeys, 0};
  std::optional<std::string> icon;
  std::optional<std::string> text;
  const bool read = read_record(c, level, kFields, [&](int i) {
    if (c.take_null())
      return true;
    return c.append_string((i == 0 ? icon : text).emplace());
  });
  if (read)
    g.set(icon, text, DenseBoxes::arena());
  return read;
}

// Room a reused scratch string keeps between records.
constexpr std::size_t kScratchKeptBytes = 4096;

// A glyph of one or two strings, its keys written plainly (`{"icon":"…","text":"…"}`, in
// either order, or one alone) is decoded at once; anything else goes back to where the glyph
// began and is read through its keys. A string that fails fails here as it would there, at the
// same byte.
[[gnu::noinline]] bool read_glyph_of_strings(JsonCursor& c, int level, Glyph& g) {
  static constexpr KeyPattern kIcon(kGlyphKeys[0]);
  static constexpr KeyPattern kText(kGlyphKeys[1]);
  static thread_local std::string scratch;
  const std::size_t start = c.position();
  const bool text_first = c.take_object_key_before_string(kText);
  if (!text_first) {
    std::string_view plain;
    if (c.take_single_text_object(kIcon, plain)) {
      g.set_icon(plain, DenseBoxes::arena());
      return true;
    }
    if (!c.take_object_key_before_string(kIcon))
      return read_glyph_keys(c, level, g);
  }
  scratch.clear();
  bool read = c.append_string(scratch);
  bool taken = false;
  if (read && c.peek() == '}') {
    c.advance();
    if (text_first)
      g.set_text(scratch, DenseBoxes::arena());
    else
      g.set_icon(scratch, DenseBoxes::arena());
    taken = true;
  } else if (read && c.peek() == ',') {
    c.advance();
    if (c.take_key_and_colon(text_first ? kIcon : kText) && c.peek() == '"') {
      const std::size_t first_size = scratch.size();
      read = c.append_string(scratch);
      if (read && c.peek() == '}') {
        c.advance();
        const std::string_view first(scratch.data(), first_size);
        const std::string_view second(scratch.data() + first_size, scratch.size() - first_size);
        g.set(text_first ? second : first, text_first ? first : second, DenseBoxes::arena());
        taken = true;
      }
    }
  }
  // A glyph's texts are short; long ones give their room back.
  if (scratch.capacity() > kScratchKeptBytes)
    std::string().swap(scratch);
  if (!read || taken)
    return read;
  c.seek(start);
  return read_glyph_keys(c, level, g);
}

// In line in the list's loop: a list of glyphs can hold hundreds of thousands of them.
[[gnu::always_inline]] inline bool read_glyph(JsonCursor& c, int level, Glyph& g) {
  static constexpr KeyPattern kText(kGlyphKeys[1]);
  if (level > kMaxDepth)
    return read_glyph_keys(c, level, g);
  // The usual glyph, a text alone with nothing to decode, without setting up the record's keys.
  std::string_view plain;
  if (c.take_single_text_object(kText, plain)) {
    g.set_text(plain, DenseBoxes::arena());
    return true;
  }
  return read_glyph_of_strings(c, level, g);
}

// Out of line, as the other lists of a widget: the loop over a widget's keys stays small.
[[gnu::noinline]] bool read_glyphs(JsonCursor& c, int level, RecordList<Glyph>& out) {
  return read_list<true>(c, level, out,
                         [](JsonCursor& at, int lv, Glyph& g) { return read_glyph(at, lv, g); });
}

// "kind" may come after the variant's fields, so their positions are noted while the object is
// read and the fields are read once the kind is known. A field the kind does not read is
// skipped like an unknown key, also when it comes twice.
bool read_key_action_at(JsonCursor& c, int level, KeyAction& out) {
  static constexpr std::array<std::string_view, 4> kNames = {"kind", "target", "title", "text"};
  static constexpr Fields kFields{kNames};
  constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  std::string kind;
  std::array<std::size_t, 4> at = {kAbsent, kAbsent, kAbsent, kAbsent};
  std::array<int, 4> seen = {};
  auto duplicate = [&](int i) {
    return c.fail("duplicate field `" + std::string(kNames[static_cast<std::size_t>(i)]) + "`");
  };
  const bool ok = read_object(c, level, [&](std::string_view key) {
    const int i = kFields.find(key, 0);
    if (i < 0)
      return c.skip_value();
    ++seen[static_cast<std::size_t>(i)];
    if (i == 0)
      return seen[0] == 1 ? c.read_string(kind) : duplicate(0);
    c.peek();
    at[static_cast<std::size_t>(i)] = c.position();
    return c.skip_value();
  });
  if (!ok)
    return false;
  if (seen[0] == 0)
    return c.fail("missing field `kind`");

  const std::size_t end = c.position();
  auto field = [&](int i, std::string& value) {
    if (at[static_cast<std::size_t>(i)] == kAbsent) {
      return c.fail("missing field `" + std::string(kNames[static_cast<std::size_t>(i)]) + "`");
    }
    if (seen[static_cast<std::size_t>(i)] > 1)
      return duplicate(i);
    c.seek(at[static_cast<std::size_t>(i)]);
    const bool read = c.read_string(value);
    if (read)
      c.seek(end);
    return read;
  };
  if (kind == "preset") {
    auto& v = out.value.emplace<KeyAction::Preset>();
    return field(1, v.target);
  }
  if (kind == "macro") {
    auto& v = out.value.emplace<KeyAction::Macro>();
    return field(1, v.target);
  }
  if (kind == "description") {
    auto& v = out.value.emplace<KeyAction::Description>();
    return field(2, v.title) && field(3, v.text);
  }
  return c.fail("unknown variant `" + kind + "`, expected one of `preset`, `macro`, `description`");
}

bool read_opt_key_action(JsonCursor& c, int level, Boxed<KeyAction>& out) {
  if (c.take_null()) {
    out.reset();
    return true;
  }
  return read_key_action_at(c, level, make_box(out));
}

bool read_key_properties(JsonCursor& c, int level, KeyProperties& k) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "label",    "shortcut", "usages", "consumer_usage", "action",
      "keyboard", "icon",     "fill",   "show_label"};
  static constexpr Fields kFields{kNames, mask(std::array{0, 1, 5, 6, 7, 8})};
  return read_record(c, level, kFields, [&](int i) {
    switch (i) {
      case 0:
        return read_text(c, k.label);
      case 1:
        return read_text(c, k.shortcut);
      case 2:
        return read_items(c, level + 1, k.usages,
                          [&](std::uint32_t& usage) { return read_uint(c, kU32, usage); });
      case 3:
        return read_opt_uint(c, kU16, k.consumer_usage);
      case 4:
        return read_opt_key_action(c, level + 1, k.action);
      case 5:
        return c.read_bool(k.keyboard);
      case 6:
        return read_text(c, k.icon);
      case 7:
        return read_text(c, k.fill);
      default:
        return c.read_bool(k.show_label);
    }
  });
}

bool read_widget_tool(JsonCursor& c, int level, WidgetTool& t) {
  static constexpr std::array<std::string_view, 5> kNames = {"id", "label", "icon", "enabled",
                                                             "active"};
  static constexpr Fields kFields{kNames, 0b11111};
  return read_record(c, level, kFields, [&](int i) {
    switch (i) {
      case 0:
        return read_text(c, t.id);
      case 1:
        return read_text(c, t.label);
      case 2:
        return read_text(c, t.icon);
      case 3:
        return c.read_bool(t.enabled);
      default:
        return c.read_bool(t.active);
    }
  });
}

bool read_widget(JsonCursor& c, int level, Widget& w) {
  static constexpr std::array<std::string_view, 21> kNames = {
      "id",       "label",         "col",        "row",           "cols",       "rows",
      "type",     "caption",       "icon",       "picture",       "glyphs",     "fill_rgb",
      "ink_rgb",  "mouse_buttons", "can_delete", "can_duplicate", "can_rotate", "key",
      "min_cols", "min_rows",      "tools"};
  static constexpr Fields kFields{kNames, 0b111111};
  return read_record(c, level, kFields, [&](int i) {
    switch (i) {
      case 0:
        return read_text(c, w.id);
      case 1:
        return read_text(c, w.label);
      case 2:
        return read_uint(c, kU32, w.col);
      case 3:
        return read_uint(c, kU32, w.row);
      case 4:
        return read_uint(c, kU32, w.cols);
      case 5:
        return read_uint(c, kU32, w.rows);
      case 6:
        return read_opt_text(c, w.type);
      case 7:
        return read_opt_text(c, w.caption);
      case 8:
        return read_opt_text(c, w.icon);
      case 9:
        return read_opt_text(c, w.picture);
      case 10:
        return read_glyphs(c, level + 1, w.glyphs);
      case 11:
        return read_opt_uint(c, kU32, w.fill_rgb);
      case 12:
        return read_opt_uint(c, kU32, w.ink_rgb);
      case 13:
        if (c.take_null()) {
          w.mouse_buttons.reset();
          return true;
        }
        return read_text_list(c, level + 1, make_box(w.mouse_buttons));
      case 14:
        return read_opt_bool(c, w.can_delete);
      case 15:
        return read_opt_bool(c, w.can_duplicate);
      case 16:
        return read_opt_bool(c, w.can_rotate);
      case 17:
        if (c.take_null()) {
          w.key.reset();
          return true;
        }
        return read_key_properties(c, level + 1, make_box(w.key));
      case 18:
        return read_opt_uint(c, kU32, w.min_cols);
      case 19:
        return read_opt_uint(c, kU32, w.min_rows);
      default:
        return read_list(c, level + 1, w.tools, read_widget_tool);
    }
  });
}

bool read_document(JsonCursor& c, int level, Document& d) {
  static constexpr std::array<std::string_view, 16> kNames = {"id",
                                                              "revision",
                                                              "columns",
                                                              "rows",
                                                              "widgets",
                                                              "canvas_preview",
                                                              "canvas_background",
                                                              "canvas_dark",
                                                              "canvas_artwork_version",
                                                              "preset_settings",
                                                              "can_undo",
                                                              "can_redo",
                                                              "can_reset",
                                                              "blocked",
                                                              "feedback",
                                                              "dirty"};
  static constexpr Fields kFields{kNames, 0b11111};
  return read_record(c, level, kFields, [&](int i) {
    switch (i) {
      case 0:
        return read_text(c, d.id);
      case 1:
        return read_uint(c, kU64, d.revision);
      case 2:
        return read_uint(c, kU32, d.columns);
      case 3:
        return read_uint(c, kU32, d.rows);
      case 4:
        return read_list(c, level + 1, d.widgets, read_widget);
      case 5:
        return read_opt_text(c, d.canvas_preview);
      case 6:
        return read_opt_uint(c, kU32, d.canvas_background);
      case 7:
        return read_opt_bool(c, d.canvas_dark);
      case 8:
        return read_opt_uint(c, kU32, d.canvas_artwork_version);
      case 9:
        return read_opt_value(c, level + 1, d.preset_settings);
      case 10:
        return c.read_bool(d.can_undo);
      case 11:
        return c.read_bool(d.can_redo);
      case 12:
        return c.read_bool(d.can_reset);
      case 13:
        return read_list(c, level + 1, d.blocked, read_grid_rect);
      case 14:
        return read_opt_value(c, level + 1, d.feedback);
      default:
        return c.read_bool(d.dirty);
    }
  });
}

bool read_preset_summary(JsonCursor& c, int level, PresetSummary& p) {
  static constexpr std::array<std::string_view, 4> kNames = {"id", "name", "icon", "picture"};
  static constexpr Fields kFields{kNames, 0b0011};
  return read_record(c, level, kFields, [&](int i) {
    switch (i) {
      case 0:
        return read_text(c, p.id);
      case 1:
        return read_text(c, p.name);
      case 2:
        return read_opt_text(c, p.icon);
      default:
        return read_opt_text(c, p.picture);
    }
  });
}

bool read_action_target(JsonCursor& c, int level, ActionTarget& t) {
  static constexpr std::array<std::string_view, 2> kNames = {"id", "name"};
  static constexpr Fields kFields{kNames, 0b11};
  return read_record(c, level, kFields,
                     [&](int i) { return i == 0 ? read_text(c, t.id) : read_text(c, t.name); });
}

bool read_palette_item(JsonCursor& c, int level, PaletteItem& p) {
  static constexpr std::array<std::string_view, 6> kNames = {"type", "label", "icon",
                                                             "cols", "rows",  "action"};
  static constexpr Fields kFields{kNames, 0b000111};
  return read_record(c, level, kFields, [&](int i) {
    switch (i) {
      case 0:
        return read_text(c, p.type);
      case 1:
        return read_text(c, p.label);
      case 2:
        return read_text(c, p.icon);
      case 3:
        return read_opt_uint(c, kU32, p.cols);
      case 4:
        return read_opt_uint(c, kU32, p.rows);
      default:
        return read_opt_text(c, p.action);
    }
  });
}

bool read_snapshot_at(JsonCursor& c, int level, Snapshot& s) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "library", "macros",         "document",  "error",        "browse_supported",
      "result",  "response",       "active_id", "editing_id",   "copied_id",
      "palette", "action_palette", "fills",     "action_icons", "editor_catalog"};
  static constexpr Fields kFields{kNames, 0b1};
  return read_record(c, level, kFields, [&](int i) {
    switch (i) {
      case 0:
        return read_list(c, level + 1, s.library, read_preset_summary);
      case 1:
        return read_list(c, level + 1, s.macros, read_action_target);
      case 2:
        if (c.take_null()) {
          s.document.reset();
          return true;
        }
        return read_document(c, level + 1, s.document.emplace());
      case 3:
        return read_opt_text(c, s.error);
      case 4:
        return c.read_bool(s.browse_supported);
      case 5:
        return read_opt_text(c, s.result);
      case 6:
        return read_uint(c, kU64, s.response);
      case 7:
        return read_opt_text(c, s.active_id);
      case 8:
        return read_opt_text(c, s.editing_id);
      case 9:
        return read_opt_text(c, s.copied_id);
      case 10:
        return read_list(c, level + 1, s.palette, read_palette_item);
      case 11:
        return read_list(c, level + 1, s.action_palette, read_palette_item);
      case 12:
        return read_text_list_text(c, level + 1, s.fills);
      case 13:
        return read_text_map(c, level + 1, s.action_icons);
      default:
        return read_opt_value(c, level + 1, s.editor_catalog);
    }
  });
}

bool read_interaction_at(JsonCursor& c, int level, Interaction& x) {
  static constexpr std::array<std::string_view, 6> kNames = {"revision", "selected", "hovered",
                                                             "ghost",    "valid",    "from_mac"};
  static constexpr Fields kFields{kNames, 0b110001};
  auto read_field = [&](int i) {
    switch (i) {
      case 0:
        return read_uint(c, kU64, x.revision);
      case 1:
        return read_opt_text(c, x.selected);
      case 2:
        return read_opt_text(c, x.hovered);
      case 3:
        if (c.take_null()) {
          x.ghost.reset();
          return true;
        }
        return read_grid_rect(c, level + 1, x.ghost.emplace());
      case 4:
        return c.read_bool(x.valid);
      default:
        return c.read_bool(x.from_mac);
    }
  };
  if (c.peek() != '[')
    return read_record(c, level, kFields, read_field);

  // The array form: exactly the six values in field order.
  int next = 0;
  const bool ok = read_array(c, level, [&] {
    if (next == static_cast<int>(kNames.size())) {
      return c.fail("invalid length: more than 6 elements, expected 6");
    }
    return read_field(next++);
  });
  if (ok && next != static_cast<int>(kNames.size())) {
    return c.fail("invalid length " + std::to_string(next) + ", expected 6 elements");
  }
  return ok;
}

// Reads one whole text as a record: white space around it and nothing else.
template <class T, class ReadAt>
Result<T> read_whole(std::string_view text, ReadAt read_at) {
  JsonCursor c(text);
  T value;
  if (c.at_end())
    return fail("expected a value");
  if (read_at(c, 1, value)) {
    if (c.at_end())
      return value;
    c.fail("trailing characters after the value");
  }
  return fail(c.error());
}

}  // namespace

std::string_view key_action_kind(const KeyAction& action) {
  switch (action.value.index()) {
    case 0:
      return "preset";
    case 1:
      return "macro";
    default:
      return "description";
  }
}

Result<Snapshot> read_snapshot(std::string_view text) {
  DenseBoxes boxes;
  return read_whole<Snapshot>(text, read_snapshot_at);
}

Result<Interaction> read_interaction(std::string_view text) {
  return read_whole<Interaction>(text, read_interaction_at);
}

Result<KeyAction> read_key_action(std::string_view text) {
  return read_whole<KeyAction>(text, read_key_action_at);
}

}  // namespace ov::preset_mirror
