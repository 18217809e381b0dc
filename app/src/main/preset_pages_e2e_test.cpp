// The preset editor's page in the test build against a phone that mirrors its presets: the
// phone simulator answers each watch with a snapshot in chunks, an edit made on the page reaches
// it as a preset message, and its next snapshot redraws the canvas.
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/program_run.h"
#include "testing/virtual_display.h"

namespace ov::app::e2e {
namespace {

constexpr std::uint8_t kPresetFrame = 76;
constexpr std::uint8_t kPongFrame = 33;

Json preset_snapshot(const std::string& label, std::uint64_t revision, std::uint64_t response) {
  auto key = [](const std::string& id, const std::string& text, int col) {
    return Json{{"id", id}, {"label", text}, {"col", col}, {"row", 0}, {"cols", 2}, {"rows", 2},
                {"type", "KEY"}, {"fill_rgb", 0x2f6bff}, {"ink_rgb", 0xffffff},
                {"key", {{"label", text}, {"shortcut", "Space"}, {"usages", {44}}, {"consumer_usage", nullptr},
                         {"action", nullptr}, {"keyboard", true}, {"icon", "none"}, {"fill", "blue"},
                         {"show_label", true}}}};
  };
  return {
      {"active_id", "P"},
      {"browse_supported", true},
      {"library", {{{"id", "P"}, {"name", "Main"}}, {{"id", "Q"}, {"name", "Games"}}}},
      {"document",
       {{"id", "P"}, {"revision", revision}, {"columns", 6}, {"rows", 4}, {"dirty", false},
        // The phone's drawing of the whole preset, which the page lays its tiles over.
        {"canvas_preview", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="},
        {"canvas_artwork_version", 1}, {"canvas_dark", false},
        {"can_undo", revision > 7}, {"can_redo", false}, {"can_reset", true},
        {"widgets", {key("play", label, 0), key("stop", "Stop", 2)}}}},
      {"response", response},
      {"result", response == 0 ? Json(nullptr) : Json("applied")},
      {"palette", Json::array()},
      {"action_palette", Json::array()},
      {"editor_catalog", {{"fills", {"blue"}}}},
  };
}

// The phone's side on a thread of its own: every watch is answered with the current snapshot,
// operations are kept for the test to read, and a changed snapshot goes out when asked.
class MirroringPhone {
 public:
  explicit MirroringPhone(std::unique_ptr<sim::Connection> conn) : conn_(std::move(conn)) {
    thread_ = std::thread([this] { run(); });
  }
  ~MirroringPhone() {
    stop_ = true;
    thread_.join();
  }

  void set_snapshot(Json snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
    resend_ = true;
  }
  std::vector<Json> operations() {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // Pongs to the phone's pings so far. The program writes a session's frames in order, so a pong
  // to a ping sent after some moment follows every operation the program sent before it.
  std::size_t pongs() {
    std::lock_guard lock(mutex_);
    return pongs_;
  }

 private:
  void run() {
    auto next_ping = std::chrono::steady_clock::now();
    while (!stop_) {
      // A phone that says nothing is taken for gone.
      if (std::chrono::steady_clock::now() >= next_ping) {
        next_ping += 500ms;
        if (!sim::send_ping(*conn_, std::vector<std::uint8_t>{1, 2, 3, 4})) {
          std::lock_guard lock(mutex_);
          error_ = "ping not sent";
          return;
        }
      }
      auto frame = conn_->read(50ms);
      std::lock_guard lock(mutex_);
      if (frame && frame->type == kPongFrame) {
        ++pongs_;
      } else if (frame && frame->type != kPresetFrame) {
        // layout and status frames: nothing for the editor
      } else if (frame) {
        const Json message = frame->json();
        if (message.contains("operation")) {
          operations_.push_back(message["operation"]);
        } else if (message.contains("watch")) {
          watching_ = message["watch"]["watching"] == true;
          preset_watched_ = message["watch"]["preset_id"] == "P" || message["watch"].value("preview_id", Json()) == "P";
          generation_ = message["watch"]["generation"].get<std::uint32_t>();
          resend_ = watching_;
        }
      } else if (frame.error().text != "timeout") {
        error_ = frame.error().text;
        return;
      }
      if (resend_ && watching_ && !snapshot_.is_null()) {
        resend_ = false;
        // Until the page names the preset (to edit or to preview), the phone sends its library alone.
        Json snapshot = snapshot_;
        if (!preset_watched_)
          snapshot["document"] = nullptr;
        if (!sim::send_preset_snapshot(*conn_, generation_, snapshot.dump(), 512))
          error_ = "snapshot not sent";
      }
    }
  }

  std::unique_ptr<sim::Connection> conn_;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  Json snapshot_;
  std::vector<Json> operations_;
  std::size_t pongs_ = 0;
  std::uint32_t generation_ = 0;
  bool watching_ = false;
  bool preset_watched_ = false;
  bool resend_ = false;
  std::string error_;
};

class PresetPageRun : public ScriptedRun {
 protected:
  PresetPageRun() { phone_.preset_mirror = "preset_mirror_v1"; }

  // The answer of a script line as JSON; null when it failed.
  Json evaluate(const std::string& body) {
    const std::string answer = script(body);
    return answer.rfind("ok ", 0) == 0 ? Json::parse(answer.substr(3), nullptr, false) : Json(nullptr);
  }

  // The test build in the language given, a phone that mirrors its presets, and the editor open
  // on its preset with the key "play" drawn.
  void open_editor(const std::string& lang, pid_t& pid, std::unique_ptr<MirroringPhone>& phone) {
    ASSERT_NO_FATAL_FAILURE(prepare_saved_phone());
    auto env = script_env();
    env.push_back("LANG=" + lang);
    pid = launch({}, env);
    ASSERT_TRUE(started()) << stderr_of(0);
    wait_page();
    ASSERT_NO_FATAL_FAILURE(wait_app());
    auto conn = connect_saved_phone();
    ASSERT_TRUE(conn);
    phone = std::make_unique<MirroringPhone>(std::move(conn));
    phone->set_snapshot(preset_snapshot("Play", 7, 0));
    ASSERT_EQ(script("window.OVApp.go(\"presets\"); return true;"), "ok true");
    ASSERT_TRUE(eventually([&] { return tile_label("play") == "Play"; })) << phone->error() << page_text();
    ASSERT_EQ(script("document.querySelector('#preset-preview-edit').click(); return true;"), "ok true");
    ASSERT_TRUE(eventually([&] {
      return evaluate("return !!document.querySelector('.preset-header[data-mode=\"editing\"] .preset-save')"
                      " && !!document.querySelector('[data-widget=\"play\"] .preset-widget-label');") == true;
    })) << page_text();
  }

  // The shell's global is there before the page loads; the settings page's own script after it.
  void wait_app() {
    ASSERT_TRUE(eventually([&] { return script("return typeof window.OVApp;") == "ok \"object\""; })) << stderr_of(0);
  }

  std::string page_text() { return evaluate("return document.querySelector('#content').innerText;").dump(); }

  std::string tile_label(const std::string& widget) {
    const Json label = evaluate("const e = document.querySelector('[data-widget=\"" + widget +
                                "\"] .preset-widget-label'); return e ? e.getAttribute('aria-label') : null;");
    return label.is_string() ? label.get<std::string>() : "";
  }
};

// The key's label changed in the inspector reaches the phone as an "update_key" operation at the
// document's revision; the phone's next snapshot carries the new label, and the tile shows it.
TEST_F(PresetPageRun, AKeyLabelEditedOnThePageReachesThePhoneAndItsNextSnapshotRedrawsTheCanvas) {
  ASSERT_NO_FATAL_FAILURE(prepare_saved_phone());
  auto env = script_env();
  env.push_back("LANG=en_US.UTF-8");
  pid_t pid = launch({}, env);
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  ASSERT_NO_FATAL_FAILURE(wait_app());
  auto conn = connect_saved_phone();
  ASSERT_TRUE(conn);
  MirroringPhone phone(std::move(conn));
  phone.set_snapshot(preset_snapshot("Play", 7, 0));

  ASSERT_EQ(script("window.OVApp.go(\"presets\"); return true;"), "ok true");
  ASSERT_TRUE(eventually([&] { return tile_label("play") == "Play"; }))
      << phone.error() << invoke("preset_snapshot", Json{{"phoneId", phone_.id}}.dump()) << page_text();

  // Into the editor, the key selected, its label typed and committed as a person does.
  ASSERT_EQ(script("const b = document.querySelector('#preset-preview-edit'); if (!b) return false; b.click(); return true;"),
            "ok true");
  ASSERT_TRUE(eventually([&] {
    return evaluate("return !!document.querySelector('.preset-header[data-mode=\"editing\"] .preset-save');") == true;
  })) << page_text();
  ASSERT_TRUE(eventually([&] {
    return evaluate("const e = document.querySelector('[data-widget=\"play\"] .preset-widget-label'); if (!e) return false;"
                    " e.click(); return !!document.querySelector('.preset-properties [data-preset-field]:not([disabled])');") == true;
  })) << page_text();
  ASSERT_EQ(script("const f = document.querySelector('.preset-properties [data-preset-field]'); f.focus();"
                   " f.value = 'Play All'; f.dispatchEvent(new Event('input', {bubbles: true}));"
                   " f.dispatchEvent(new Event('change', {bubbles: true})); f.blur(); return true;"),
            "ok true");

  // Selecting the tile tells the phone too ("select"), and so does a pointer that passes over a
  // tile ("hover": other tests move the pointer of the shared display); the edit is the one that
  // changes it.
  auto edits = [&] {
    std::vector<Json> sent = phone.operations();
    std::erase_if(sent, [](const Json& operation) {
      return operation["kind"] == "select" || operation["kind"] == "hover";
    });
    return sent;
  };
  ASSERT_TRUE(eventually([&] { return !edits().empty(); })) << phone.error() << Json(phone.operations()).dump();
  const Json operation = edits().front();
  EXPECT_EQ(operation["kind"], "update_key") << operation.dump();
  EXPECT_EQ(operation["widget_id"], "play");
  EXPECT_EQ(operation["field"], "label");
  EXPECT_EQ(operation["value"], "Play All");
  EXPECT_EQ(operation["revision"], 7);
  ASSERT_TRUE(operation["request"].is_number_unsigned()) << operation.dump();

  // The phone applies it and answers with its next snapshot.
  phone.set_snapshot(preset_snapshot("Play All", 8, operation["request"].get<std::uint64_t>()));
  EXPECT_TRUE(eventually([&] { return tile_label("play") == "Play All"; }))
      << phone.error() << page_text();
  EXPECT_EQ(tile_label("stop"), "Stop");
  EXPECT_EQ(edits().size(), 1u) << Json(phone.operations()).dump();
  EXPECT_EQ(phone.error(), "");

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

// In Arabic the sidebar moves to the right and the editor's header runs beneath the window
// buttons (top left in both directions): Save and Cancel keep clear of them.
TEST_F(PresetPageRun, InArabicTheWindowButtonsLeaveTheEditorsSaveAndCancelFree) {
  pid_t pid = 0;
  std::unique_ptr<MirroringPhone> phone;
  ASSERT_NO_FATAL_FAILURE(open_editor("ar_EG.UTF-8", pid, phone));
  EXPECT_EQ(evaluate("return document.documentElement.dir;"), "rtl");
  // The shell lays three 20-pixel buttons 8 pixels in and 5 down over the page's top left.
  const Json covered = evaluate(
      "return Array.from(document.querySelectorAll('.preset-header button')).filter((b) => {"
      " const r = b.getBoundingClientRect(); return r.width > 0 && r.left < 76 && r.top < 30; })"
      ".map((b) => b.textContent);");
  EXPECT_EQ(covered, Json::array()) << covered.dump();
  screenshot(pid, "presets-editor-ar");

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

// A drag as the pointer makes it: WebKitGTK hands the click that ends a captured drag to what lies
// under the pointer at release, the free stage; the page takes that click as the drag's end, so
// the dragged key stays selected and the phone hears no "select" of nothing after the transform.
TEST_F(PresetPageRun, ADraggedKeyStaysSelectedWhenTheDragEndsOverTheFreeStage) {
  // The pointer is the display's own: on a display of the test's own, no other test's window
  // lies under the drag.
  ASSERT_NO_FATAL_FAILURE(use_display_of_its_own());
  pid_t pid = 0;
  std::unique_ptr<MirroringPhone> phone_side;
  ASSERT_NO_FATAL_FAILURE(open_editor("en_US.UTF-8", pid, phone_side));
  MirroringPhone& phone = *phone_side;

  // The settings window, and where the key and a grid cell lie in it.
  // A window search can come back empty while other tests' windows come and go on the display.
  std::string window;
  ASSERT_TRUE(eventually([&] { return !(window = settings_window(pid)).empty(); }));
  // The stage sizes its grid once laid out.
  Json where;
  eventually([&] {
    where = evaluate(
      "const t = document.querySelector('[data-widget=\"play\"] .preset-widget-label').getBoundingClientRect();"
      " const c = document.querySelector('.preset-canvas').getBoundingClientRect();"
      " return [Math.round(t.x + t.width / 2), Math.round(t.y + t.height / 2), c.height / 4];");
    return where.is_array() && where[2].get<double>() > 10;
  });
  ASSERT_TRUE(where.is_array()) << where.dump();
  const int x = where[0].get<int>();
  const int y = where[1].get<int>();
  const double cell = where[2].get<double>();
  ASSERT_GT(cell, 10) << where.dump();

  // Clicks the page receives, counted before any handler of the page sees them.
  ASSERT_EQ(evaluate("window.clicks = 0; document.addEventListener('click', () => { window.clicks += 1; }, true);"
                     " return true;"),
            true);
  // Pressed on the key, moved down two rows in small steps, released.
  const auto pointer = [&](const std::string& what) { run_text("xdotool " + what + " 2>&1"); };
  pointer("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
  pointer("mousedown 1");
  for (int step = 1; step <= 10; ++step) {
    pointer("mousemove --window " + window + " " + std::to_string(x) + " " +
            std::to_string(y + static_cast<int>(2 * cell * step / 10)));
    std::this_thread::sleep_for(30ms);
  }
  pointer("mouseup 1");

  auto sent = [&](const std::string& kind) {
    std::vector<Json> found;
    for (const Json& operation : phone.operations())
      if (operation["kind"] == kind)
        found.push_back(operation);
    return found;
  };
  ASSERT_TRUE(eventually([&] { return !sent("transform").empty(); }, 5s)) << Json(phone.operations()).dump();
  const Json transform = sent("transform").front();
  EXPECT_EQ(transform["widget_id"], "play");
  EXPECT_EQ(transform["row"], 2) << transform.dump();
  // Whatever the click that ended the drag would do has reached the phone: the page has handled
  // the click (its handlers ran before this script's answer, and their calls went out before
  // it), so the program has sent what they asked before the page's next call is answered, and
  // the phone has it before a pong to a ping sent after that.
  ASSERT_TRUE(eventually([&] { return evaluate("return window.clicks > 0;") == true; }, 5s)) << page_text();
  ASSERT_EQ(invoke("get_view").rfind("ok ", 0), 0u);
  const std::size_t pongs = phone.pongs();
  ASSERT_TRUE(eventually([&] { return phone.pongs() >= pongs + 2; }, 10s)) << phone.error();
  const std::vector<Json> operations = phone.operations();
  bool after_transform = false;
  for (const Json& operation : operations) {
    after_transform = after_transform || operation["kind"] == "transform";
    if (after_transform && operation["kind"] == "select")
      ADD_FAILURE() << "selected after the transform: " << operation.dump();
  }
  EXPECT_EQ(evaluate("return document.querySelector('[data-widget=\"play\"]').getAttribute('data-selected');"), "true")
      << page_text();
  EXPECT_EQ(phone.error(), "");

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

}  // namespace
}  // namespace ov::app::e2e
