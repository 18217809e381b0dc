#include "input/layouts.h"

#include <future>

#include <gtest/gtest.h>

namespace ov::input {
namespace {

InputSource keyboard(std::string id, std::vector<std::string> languages, bool selectable = true) {
  return InputSource{std::move(id), kKeyboardInputSourceCategory, selectable, std::move(languages)};
}

class LayoutsTest : public ::testing::Test {
 protected:
  LayoutsTest()
      : sources_({keyboard("us", {"en"}), keyboard("palette", {"en"}, false),
                  InputSource{"ink", "TISCategoryInkInputSource", true, {"fr"}},
                  keyboard("ru", {"ru", "en"}), keyboard("british", {"en"}),
                  keyboard("chinese", {"zh-Hans"}), keyboard("none", {}),
                  keyboard("long", {std::string(64, 'x')})},
                 0) {}

  MemoryInputSources sources_;
  MainQueue main_;
  KeyboardLayouts layouts_{sources_, main_};
};

TEST_F(LayoutsTest, ListsEachCodeOnceAtItsFirstPlace) {
  EXPECT_EQ(layouts_.list_layouts(), (std::vector<std::string>{"en", "ru", "zh-Hans"}));
  EXPECT_EQ(main_.handed_over(), 0u);  // called on the main thread: no hand-over
}

TEST_F(LayoutsTest, SelectingComparesCodesIgnoringAsciiCaseAndTakesTheFirstMatch) {
  sources_.set_current(3);
  EXPECT_TRUE(layouts_.select_layout("EN"));
  EXPECT_EQ(sources_.selections(), (std::vector<std::string>{"us"}));
  EXPECT_TRUE(layouts_.select_layout("ZH-hans"));
  EXPECT_EQ(layouts_.current_layout(), "zh-Hans");
  for (const char* code : {"fr", "e", "enn", "de", ""})
    EXPECT_FALSE(layouts_.select_layout(code));
  EXPECT_EQ(sources_.selections().size(), 2u);
  EXPECT_EQ(main_.handed_over(), 0u);  // the main thread never waits on itself
}

TEST_F(LayoutsTest, SourcesWithoutACodeAreNeitherCurrentNorSelectable) {
  for (std::size_t index : {1u, 2u, 6u, 7u}) {
    sources_.set_current(index);
    EXPECT_EQ(layouts_.current_layout(), std::nullopt) << index;
  }
  sources_.set_current(std::nullopt);
  EXPECT_EQ(layouts_.current_layout(), std::nullopt);
  EXPECT_FALSE(layouts_.select_layout(std::string(64, 'x')));
}

TEST_F(LayoutsTest, AFailingSystemGivesEmptyAnswers) {
  sources_.set_select_fails(true);
  EXPECT_FALSE(layouts_.select_layout("ru"));
  sources_.set_list_fails(true);
  EXPECT_TRUE(layouts_.list_layouts().empty());
  EXPECT_FALSE(layouts_.select_layout("en"));
}

// The link's sessions read what the main thread published last and never wait for it, however
// long it is busy; selecting hands the choice over, and the main thread makes it and publishes
// what it did.
TEST_F(LayoutsTest, OtherThreadsReadThePublishedLayoutAndHandSelectionsOver) {
  auto read_elsewhere = [&] {
    return std::async(std::launch::async, [&] {
      return std::make_pair(layouts_.current_layout(), layouts_.list_layouts());
    }).get();
  };
  EXPECT_EQ(read_elsewhere(), std::make_pair(std::optional<std::string>{}, std::vector<std::string>{}));
  layouts_.publish();
  sources_.set_current(5);
  EXPECT_EQ(read_elsewhere().first, "en");  // not published yet
  layouts_.publish();
  EXPECT_EQ(read_elsewhere(), std::make_pair(std::optional<std::string>("zh-Hans"),
                                             std::vector<std::string>{"en", "ru", "zh-Hans"}));
  EXPECT_EQ(main_.handed_over(), 0u);

  auto select_elsewhere = [&](const char* code) {
    return std::async(std::launch::async, [&] { return layouts_.select_layout(code); }).get();
  };
  // Returns while the main thread runs nothing.
  EXPECT_TRUE(select_elsewhere("ru"));
  EXPECT_EQ(sources_.current_index(), 5u);
  EXPECT_EQ(main_.run_pending(), 1u);
  EXPECT_EQ(sources_.current_index(), 3u);
  EXPECT_EQ(read_elsewhere().first, "ru");
}

// Choices made while the main thread is busy become one selection, of the last of them; a
// choice made after the main thread took the last one is handed over again.
TEST_F(LayoutsTest, ChoicesWaitingForABusyMainThreadBecomeOneSelectionOfTheLast) {
  auto chooser = std::async(std::launch::async, [&] {
    for (int i = 0; i < 50; ++i)
      EXPECT_TRUE(layouts_.select_layout(i % 2 == 0 ? "ru" : "zh-hans"));
    EXPECT_TRUE(layouts_.select_layout("EN"));
  });
  chooser.get();
  EXPECT_EQ(main_.handed_over(), 1u);
  main_.run_pending();
  EXPECT_EQ(sources_.selections(), (std::vector<std::string>{"us"}));
  EXPECT_EQ(layouts_.current_layout(), "en");

  std::async(std::launch::async, [&] { EXPECT_TRUE(layouts_.select_layout("ru")); }).get();
  EXPECT_EQ(main_.handed_over(), 2u);
  main_.run_pending();
  EXPECT_EQ(sources_.selections(), (std::vector<std::string>{"us", "ru"}));
}

// Work still queued when the layouts go away does nothing; a main thread that takes no more
// work refuses the choice.
TEST(Layouts, ChoicesOutliveNeitherTheLayoutsNorTheMainThread) {
  MemoryInputSources sources({keyboard("us", {"en"}), keyboard("ru", {"ru"})}, 0);
  MainQueue main;
  {
    KeyboardLayouts layouts(sources, main);
    std::async(std::launch::async, [&] { EXPECT_TRUE(layouts.select_layout("ru")); }).get();
  }
  EXPECT_EQ(main.run_pending(), 1u);
  EXPECT_TRUE(sources.selections().empty());

  KeyboardLayouts layouts(sources, main);
  main.stop();
  std::async(std::launch::async, [&] { EXPECT_FALSE(layouts.select_layout("ru")); }).get();
  EXPECT_TRUE(sources.selections().empty());
}

}  // namespace
}  // namespace ov::input
