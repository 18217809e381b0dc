/*
 * Checks how layout ids are split and which key and modifiers type a character. The keymaps are
 * compiled by xkbcommon from the XKB data installed on the machine, so the expected strokes depend
 * on that data for the us, de and ru layouts. Expected keys are evdev positions, named after the
 * US layout.
 */
#include "portal/layout_keymap.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace ov::portal {
namespace {

TEST(LayoutKeymap, LayoutIdsSplitIntoLayoutAndVariant) {
  // Without a closing parenthesis, "fr(" is no variant form: the whole id stays the layout's name.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"us", "us", ""},
      {"de(nodeadkeys)", "de", "nodeadkeys"},
      {"de+nodeadkeys", "de", "nodeadkeys"},
      {"fr(", "fr(", ""},
  };
  for (const auto& [id, layout, variant] : cases) {
    const LayoutName name = split_layout_id(id);
    EXPECT_EQ(name.layout, layout) << id;
    EXPECT_EQ(name.variant, variant) << id;
  }
}

// The key and the modifiers of each character in a few layouts; characters a layout cannot
// type have none.
TEST(LayoutKeymap, CharactersFindTheirKeyAndLevel) {
  struct Case {
    const char* layout;
    char32_t c;
    std::optional<KeyStroke> stroke;
  };
  // Strokes are compared with their modifiers in order, so Shift must come before AltGr, the order
  // in which the lookup collects them.
  const std::vector<std::int32_t> none, shift{KEY_LEFTSHIFT}, altgr{KEY_RIGHTALT},
      shift_altgr{KEY_LEFTSHIFT, KEY_RIGHTALT};
  // The German z sits where the US layout has Y, hence KEY_Y. The backslash and ¿ share one German
  // key and differ only by Shift on top of AltGr.
  const Case cases[] = {
      {"us", U'a', KeyStroke{KEY_A, none}},
      {"us", U'A', KeyStroke{KEY_A, shift}},
      {"us", U'z', KeyStroke{KEY_Z, none}},
      {"us", U'@', KeyStroke{KEY_2, shift}},
      {"us", U' ', KeyStroke{KEY_SPACE, none}},
      {"us", U'1', KeyStroke{KEY_1, none}},
      {"us", U'ö', std::nullopt},
      {"us", U'€', std::nullopt},
      {"us", U'я', std::nullopt},
      {"de(nodeadkeys)", U'z', KeyStroke{KEY_Y, none}},
      {"de(nodeadkeys)", U'ö', KeyStroke{KEY_SEMICOLON, none}},
      {"de(nodeadkeys)", U'Ö', KeyStroke{KEY_SEMICOLON, shift}},
      {"de(nodeadkeys)", U'@', KeyStroke{KEY_Q, altgr}},
      {"de(nodeadkeys)", U'€', KeyStroke{KEY_E, altgr}},
      {"de(nodeadkeys)", U'ß', KeyStroke{KEY_MINUS, none}},
      {"de", U'\\', KeyStroke{KEY_MINUS, altgr}},
      {"de", U'¿', KeyStroke{KEY_MINUS, shift_altgr}},
      {"ru", U'я', KeyStroke{KEY_Z, none}},
      {"ru", U'Я', KeyStroke{KEY_Z, shift}},
      {"ru", U'ё', KeyStroke{KEY_GRAVE, none}},
      {"ru", U'a', std::nullopt},
  };
  for (const Case& c : cases) {
    auto keymap = LayoutKeymap::compile(c.layout);
    // A fatal check, since the next line dereferences the keymap.
    ASSERT_NE(keymap, nullptr) << c.layout;
    EXPECT_EQ(keymap->find(c.c), c.stroke) << c.layout << " U+" << std::hex
                                           << static_cast<std::uint32_t>(c.c);
  }
}

TEST(LayoutKeymap, AnUnknownLayoutDoesNotCompile) {
  EXPECT_EQ(LayoutKeymap::compile("no-such-layout"), nullptr);
}

}  // namespace
}  // namespace ov::portal
