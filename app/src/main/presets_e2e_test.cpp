// The preset editor's commands against a phone that mirrors its presets: the program on the
// recording shell, the phone simulator on a real loopback connection, and the commands given
// as the settings window gives them.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/dispatcher.h"
#include "main/program_fixture.h"
#include "server/preset_services.h"
#include "simulator/phone_sim.h"

namespace ov::app {
namespace {

using testing::ProgramFixture;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint8_t kPresetFrame = 76;

// Large enough to travel in many chunks.
std::string snapshot_text(std::uint64_t revision) {
  Json widgets = Json::array();
  for (int i = 0; i < 40; ++i) {
    widgets.push_back({{"id", "k" + std::to_string(i)}, {"label", "Key " + std::to_string(i)},
                       {"col", i % 8}, {"row", i / 8}, {"cols", 1}, {"rows", 1}, {"type", "KEY"}});
  }
  Json snapshot = {
      {"library", {{{"id", "P"}, {"name", "Main"}}, {{"id", "Q"}, {"name", "Games"}}}},
      {"document",
       {{"id", "P"}, {"revision", revision}, {"columns", 8}, {"rows", 5}, {"widgets", widgets}}},
      {"response", 0},
      {"editor_catalog", {{"fills", {"red", "blue"}}}},
  };
  return snapshot.dump(2);
}

// A key given twice inside the operation is refused; elsewhere the last one counts, as it
// always did. The operation's own type is judged by its reader, so the array form passes.
TEST(PresetArguments, RefuseRepeatedKeysOnlyInsideTheOperation) {
  struct Case {
    std::string_view command;
    std::string args;
    std::string expected;
  };
  const Case cases[] = {
      {"edit_preset", R"({"phoneId":"a","phoneId":"b","operation":{"kind":"undo"}})",
       R"({"operation":{"kind":"undo"},"phoneId":"b"})"},
      {"edit_preset", R"({"phoneId":"a","operation":{"kind":"undo","x":{"y":1,"y":2}}})",
       "invalid args `operation` for command `edit_preset`: duplicate field `y`"},
      {"edit_preset", R"({"operation":{"kind":"a"},"operation":{"kind":"b"},"phoneId":"a"})",
       "invalid args `operation` for command `edit_preset`: duplicate field `operation`"},
      // Arguments are still judged in table order.
      {"edit_preset", R"({"operation":{"kind":"a","kind":"b"}})",
       "invalid args `phoneId` for command `edit_preset`: command edit_preset missing required key phoneId"},
      {"edit_preset", R"({"phoneId":"a","operation":["undo",1,2]})",
       R"({"operation":["undo",1,2],"phoneId":"a"})"},
      // Deep nesting elsewhere in the operation does not hide a repeated key.
      {"edit_preset", R"({"phoneId":"a","operation":{"deep":)" + std::string(300, '[') +
                          std::string(300, ']') + R"(,"kind":"a","kind":"b"}})",
       "invalid args `operation` for command `edit_preset`: duplicate field `kind`"},
      {"watch_presets", R"({"phoneId":"a","phoneId":"b"})",
       R"({"dark":null,"phoneId":"b","presetId":null,"previewOnly":null})"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_args(*find_command(c.command), c.args);
    EXPECT_EQ(decoded ? decoded->dump() : decoded.error().text, c.expected) << c.args;
  }
}

class PresetCommands : public ProgramFixture {
 protected:
  const std::string token_ = std::string(64, 'd');
  sim::SimPhone phone_ = [] {
    auto phone = sim::SimPhone::random("Pixel");
    phone.os = "android";
    phone.preset_mirror = "preset_mirror_v1";
    return phone;
  }();
  std::unique_ptr<sim::Connection> conn_;

  void SetUp() override {
    save_phones({Phone{phone_.id, phone_.name, phone_.model, token_, 1, 2}});
    start();
    settle();
    shell_.window("main").visible = true;
    auto conn = sim::Connection::open({.port = server().tcp_port.load(), .pin = server().fingerprint_hex()});
    ASSERT_TRUE(conn);
    conn_ = std::move(conn).value();
    auto outcome = sim::connect_known(*conn_, phone_, token_);
    ASSERT_TRUE(outcome.accepted) << outcome.error << outcome.refusal.dump();
    ASSERT_TRUE(sim::read_session_start(*conn_, false, outcome.first_session_frame));
    for (int i = 0; i < 500 && preset_phone_ids(server()).empty(); ++i)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(preset_phone_ids(server()), std::vector<std::string>{phone_.id});
  }

  std::string phone_arg() const { return Json{{"phoneId", phone_.id}}.dump(); }

  // The next preset frame to the phone as JSON, or null when none comes within `limit`.
  Json next_preset_frame(std::chrono::milliseconds limit = 3s) {
    auto frame = sim::read_until(*conn_, kPresetFrame, limit);
    return frame ? frame->json() : Json(nullptr);
  }

  std::string edit(const Json& operation) {
    return call("edit_preset", Json{{"phoneId", phone_.id}, {"operation", operation}}.dump());
  }

  // Watches preset P and has the phone answer with a snapshot of `revision` in chunks.
  void watch_and_mirror(std::uint64_t revision) {
    EXPECT_EQ(call("watch_presets", Json{{"phoneId", phone_.id}, {"presetId", "P"}}.dump()), "null");
    const Json watch = next_preset_frame();
    ASSERT_TRUE(watch.contains("watch")) << watch.dump();
    const auto generation = watch["watch"]["generation"].get<std::uint32_t>();
    auto frames = sim::send_preset_snapshot(*conn_, generation, snapshot_text(revision), 512);
    ASSERT_TRUE(frames);
    EXPECT_GT(*frames, 3u);
    for (int i = 0; i < 500 && call("preset_snapshot", phone_arg()) == "null"; ++i)
      std::this_thread::sleep_for(5ms);
  }
};

TEST_F(PresetCommands, WatchMirrorsTheSnapshotAndRelaysOnlyCurrentEdits) {
  // Before any watch the phone has sent nothing: the records read null.
  EXPECT_EQ(call("preset_snapshot", phone_arg()), "null");
  EXPECT_EQ(call("preset_editor_catalog", phone_arg()), "null");

  EXPECT_EQ(call("watch_presets", Json{{"phoneId", phone_.id}, {"presetId", "P"}}.dump()), "null");
  EXPECT_EQ(next_preset_frame(),
            Json::parse(R"({"watch":{"dark":null,"generation":1,"preset_id":"P","watching":true}})"));
  auto frames = sim::send_preset_snapshot(*conn_, 1, snapshot_text(7), 512);
  ASSERT_TRUE(frames);
  EXPECT_GT(*frames, 3u);
  std::string record = "null";
  for (int i = 0; i < 500 && record == "null"; ++i) {
    std::this_thread::sleep_for(5ms);
    record = call("preset_snapshot", phone_arg());
  }
  const Json snapshot = Json::parse(record);
  EXPECT_EQ(snapshot["document"]["revision"], 7);
  EXPECT_EQ(snapshot["document"]["widgets"].size(), 40u);
  EXPECT_EQ(snapshot["library"][1], Json::parse(R"({"icon":null,"id":"Q","name":"Games","picture":null})"));
  EXPECT_EQ(snapshot["interaction"], nullptr);
  EXPECT_EQ(call("preset_editor_catalog", phone_arg()), R"({"fills":["red","blue"]})");
  // A phone id without a session reads null everywhere and edits nothing.
  const std::string stranger = Json{{"phoneId", std::string(32, '0')}}.dump();
  for (const char* command : {"preset_snapshot", "preset_interaction", "preset_editor_catalog"})
    EXPECT_EQ(call(command, stranger), "null") << command;
  EXPECT_EQ(call("edit_preset", Json{{"phoneId", std::string(32, '0')},
                                     {"operation", {{"kind", "undo"}, {"request", 1}, {"revision", 7}}}}
                                    .dump()),
            "false");

  // An interaction of the document's revision shows.
  ASSERT_TRUE(sim::send_preset_interaction(
      *conn_, 1, R"({"revision":7,"selected":"k1","valid":true,"from_mac":false})"));
  std::string interaction = "null";
  for (int i = 0; i < 500 && interaction == "null"; ++i) {
    std::this_thread::sleep_for(5ms);
    interaction = call("preset_interaction", phone_arg());
  }
  EXPECT_EQ(Json::parse(interaction)["selected"], "k1");

  // An edit of the current revision reaches the phone with every field and the generation.
  EXPECT_EQ(edit({{"kind", "update_key"}, {"request", 5}, {"revision", 7}, {"widget_id", "k1"},
                  {"field", "action"}, {"action", {{"kind", "macro"}, {"target", "m.1"}}},
                  {"flavour", "ignored"}}),
            "true");
  EXPECT_EQ(next_preset_frame(), Json::parse(R"({"operation":{"action":{"kind":"macro",
      "target":"m.1"},"col":null,"cols":null,"details":null,"field":"action","generation":1,
      "kind":"update_key","picture":null,"request":5,"revision":7,"row":null,"rows":null,
      "value":null,"widget_id":"k1","widget_type":null}})"));

  // A stale revision is refused and nothing goes to the phone.
  EXPECT_EQ(edit({{"kind", "undo"}, {"request", 6}, {"revision", 6}}), "false");
  EXPECT_EQ(next_preset_frame(300ms), nullptr);

  // Arguments that cannot be read are rejected with the shell's text.
  EXPECT_EQ(call("edit_preset", R"({"phoneId":")" + phone_.id +
                                    R"(","operation":{"kind":"undo","request":1,"kind":"redo","revision":7}})"),
            "invalid args `operation` for command `edit_preset`: duplicate field `kind`");
  EXPECT_EQ(edit({{"kind", "undo"}, {"request", 1}}),
            "invalid args `operation` for command `edit_preset`: missing field `revision`");
  EXPECT_EQ(edit({{"kind", "undo"}, {"request", 1}, {"revision", 7}, {"value", true}}),
            "invalid args `operation` for command `edit_preset`: invalid type: boolean `true`, expected a string");
  EXPECT_EQ(edit(Json::parse(R"(["undo",8,7,null,null,null,null,null,null,null,null,null,null,null])")),
            "true");
  EXPECT_EQ(next_preset_frame()["operation"]["request"], 8);
}

TEST_F(PresetCommands, WatchKeysMayBeAbsentOrNullAndLongIdsClearTheWatch) {
  ASSERT_NO_FATAL_FAILURE(watch_and_mirror(3));
  // The same watch with its other keys null changes nothing.
  EXPECT_EQ(call("watch_presets", Json{{"phoneId", phone_.id}, {"presetId", "P"}, {"dark", nullptr},
                                       {"previewOnly", nullptr}}.dump()),
            "null");
  EXPECT_EQ(next_preset_frame(300ms), nullptr);
  // A preset id of 257 bytes stops all watching.
  EXPECT_EQ(call("watch_presets", Json{{"phoneId", phone_.id}, {"presetId", std::string(257, 'p')}}.dump()),
            "null");
  EXPECT_EQ(next_preset_frame()["watch"]["watching"], false);
  EXPECT_EQ(call("preset_snapshot", phone_arg()), "null");
  // No keys at all: still nothing watched, nothing sent.
  EXPECT_EQ(call("watch_presets", "{}"), "null");
  EXPECT_EQ(next_preset_frame(300ms), nullptr);
}

// The window's out-of-sight states: minimised (the watch stays until the page's next watch
// call) and hidden.
TEST_F(PresetCommands, OutOfSightAnswersNullRefusesEditsAndClearsTheWatch) {
  for (auto hide : {+[](shell::FakeShell::Window& w) { w.minimized = true; },
                    +[](shell::FakeShell::Window& w) { w.visible = false; }}) {
    shell_.window("main") = shell::FakeShell::Window{};
    shell_.window("main").visible = true;
    ASSERT_NO_FATAL_FAILURE(watch_and_mirror(4));
    ASSERT_NE(call("preset_snapshot", phone_arg()), "null");

    hide(shell_.window("main"));
    EXPECT_EQ(call("preset_snapshot", phone_arg()), "null");
    EXPECT_EQ(call("preset_interaction", phone_arg()), "null");
    EXPECT_EQ(call("preset_editor_catalog", phone_arg()), "null");
    EXPECT_EQ(edit({{"kind", "undo"}, {"request", 2}, {"revision", 4}}), "false");
    EXPECT_EQ(next_preset_frame(300ms), nullptr);

    EXPECT_EQ(call("watch_presets", Json{{"phoneId", phone_.id}, {"presetId", "P"}}.dump()), "null");
    const Json cleared = next_preset_frame();
    EXPECT_EQ(cleared["watch"]["watching"], false) << cleared.dump();
    EXPECT_EQ(cleared["watch"]["preset_id"], nullptr);
  }
}

}  // namespace
}  // namespace ov::app
