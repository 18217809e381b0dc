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
// long it is busy; selecting waits for the main thread and publishes what it did.
TEST_F(LayoutsTest, OtherThreadsReadThePublishedLayoutAndOnlySelectingWaits) {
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

  auto selected = std::async(std::launch::async, [&] { return layouts_.select_layout("ru"); });
  while (main_.handed_over() < 1)
    main_.run_pending();
  main_.run_pending();
  EXPECT_TRUE(selected.get());
  EXPECT_EQ(sources_.current_index(), 3u);
  EXPECT_EQ(read_elsewhere().first, "ru");
}

}  // namespace
}  // namespace ov::input
