/*
 * Checks the parser against a table of layout texts, then mirroring and the way back to text
 * against two sample layouts.
 */
#include "shell/window_buttons.h"

#include <gtest/gtest.h>

namespace ov::shell {
namespace {

using Names = std::vector<std::string>;

TEST(WindowButtons, ALayoutTextGivesEachSideItsButtonsInOrder) {
  // "close:close,minimize,close" shows that a name taken at the start is also refused at the end;
  // "Close,MAXIMIZE" that names match by exact case.
  const struct {
    const char* layout;
    Names start;
    Names end;
  } cases[] = {
      {"appmenu:minimize,maximize,close", {}, {"minimize", "maximize", "close"}},  // GNOME
      {"close,minimize,maximize:", {"close", "minimize", "maximize"}, {}},
      {"icon:minimize,maximize,close", {}, {"minimize", "maximize", "close"}},  // Plasma
      {"menu:close", {}, {"close"}},
      {"close:maximize", {"close"}, {"maximize"}},
      {" close , minimize : spacer,maximize ", {"close", "minimize"}, {"maximize"}},
      {"close,minimize", {"close", "minimize"}, {}},  // no colon: all at the start
      {"close:close,minimize,close", {"close"}, {"minimize"}},
      {"menu:appmenu", {}, {}},
      {":", {}, {}},
      {"", {}, {}},
      {"Close,MAXIMIZE:bogus,,minimize", {}, {"minimize"}},
      {"close:minimize:maximize", {"close"}, {}},  // after a second colon: no known name
  };
  for (const auto& c : cases) {
    // The layout is printed with a failure, since all rows share these two checks.
    const auto buttons = parse_decoration_layout(c.layout);
    EXPECT_EQ(buttons.start, c.start) << c.layout;
    EXPECT_EQ(buttons.end, c.end) << c.layout;
  }
}

TEST(WindowButtons, RightToLeftTheSidesSwapAndEachReadsBackwards) {
  const WindowButtons gnome{{}, {"minimize", "maximize", "close"}};
  EXPECT_EQ(physical_layout(gnome, false), gnome);
  EXPECT_EQ(physical_layout(gnome, true), (WindowButtons{{"close", "maximize", "minimize"}, {}}));
  const WindowButtons split{{"close", "minimize"}, {"maximize"}};
  // The swap gives {maximize} and {close, minimize}; reversing each side then puts minimize before
  // close.
  EXPECT_EQ(physical_layout(split, true), (WindowButtons{{"maximize"}, {"minimize", "close"}}));
  EXPECT_EQ(decoration_layout_text(split), "close,minimize:maximize");
  // The round trip holds because split has only known names, each once; "icon:close" would come
  // back as ":close".
  EXPECT_EQ(parse_decoration_layout(decoration_layout_text(split)), split);
}

}  // namespace
}  // namespace ov::shell
