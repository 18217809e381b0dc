// The settings window's own page in the test build, used the way a person uses it: clicks on
// its buttons, and what it draws read back from its document.
// The pictures in docs/screenshots/program/pairing-*.png come from this test:
//   ORVANEL_E2E_SCREENSHOTS=$PWD/docs/screenshots/program xvfb-run -a -s "-screen 0 1920x1080x24"
//     build-test/app/src/main/program_e2e_test --gtest_filter='PageRun.*'
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "main/program_run.h"

namespace ov::app::e2e {
namespace {

class PageRun : public ScriptedRun {
 protected:
  // A click as the pointer makes it, on the first element the selector finds; false when the
  // page has no such element.
  bool click(const std::string& selector) {
    return script("const e = document.querySelector(" + Json(selector).dump() +
                  "); if (!e) return false;"
                  " e.dispatchEvent(new MouseEvent(\"click\", {bubbles: true, cancelable: true, view: window}));"
                  " return true;") == "ok true";
  }

  // The element's text as the page shows it; none while the page has no such element.
  std::optional<std::string> text_of(const std::string& selector) {
    const std::string answer = script("const e = document.querySelector(" + Json(selector).dump() +
                                      "); return e ? e.textContent : null;");
    if (answer.rfind("ok ", 0) != 0)
      return std::nullopt;
    Json value = Json::parse(answer.substr(3), nullptr, false);
    if (!value.is_string())
      return std::nullopt;
    return value.get<std::string>();
  }

  bool shows(const std::string& selector, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return text_of(selector).has_value(); }, limit);
  }

  // With ORVANEL_E2E_SCREENSHOTS naming a folder, a picture of the program's settings window
  // goes there as <name>.png.
  void screenshot(pid_t pid, const std::string& name) {
    const char* folder = std::getenv("ORVANEL_E2E_SCREENSHOTS");
    if (folder == nullptr)
      return;
    std::this_thread::sleep_for(300ms);  // the last drawing reaches the screen
    if (const std::string id = settings_window(pid); !id.empty())
      run_text("import -window " + id + " '" + (fs::path(folder) / (name + ".png")).string() + "' 2>&1");
  }
};

// "Add Phone…" opens the dialog with the program's QR picture; a phone pairs by its code: the
// page shows the confirmation prompt with the phone's own code as "ddd ddd", Allow lets it in,
// the dialog closes and the phones section lists the phone by its name.
TEST_F(PageRun, APhonePairsByCodeThroughTheAddDialogAndAppearsInThePhonesSection) {
  fs::create_directories(data_);
  std::ofstream(data_ / "network-asked") << "1";
  auto env = script_env();
  env.push_back("ORVANEL_TEST_LAN=test0=10.9.8.7");
  env.push_back("LANG=en_US.UTF-8");
  pid_t pid = launch({}, env);
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();

  ASSERT_TRUE(shows("#add-phone")) << stderr_of(0);
  EXPECT_EQ(text_of("#add-phone"), "Add Phone…");
  ASSERT_TRUE(click("#add-phone"));
  ASSERT_TRUE(shows(".dialog.add .qr svg")) << text_of(".dialog.add").value_or("<no dialog>");
  EXPECT_EQ(text_of(".dialog.add .qr.expired"), std::nullopt);
  // The picture on the page is the program's pairing link.
  if (!run_text("command -v zbarimg").empty()) {
    const std::string svg = script("return document.querySelector(\".dialog.add .qr svg\").outerHTML;");
    ASSERT_EQ(svg.rfind("ok ", 0), 0u) << svg;
    const std::string link = read_qr(Json::parse(svg.substr(3)).get<std::string>(), home_);
    EXPECT_TRUE(sim::read_pairing_link(link)) << link;
  }
  screenshot(pid, "pairing-1-add");

  auto phone = sim::SimPhone::random("Ann's Pixel");
  auto conn = sim::Connection::open({.port = tcp_});
  ASSERT_TRUE(conn) << conn.error().text;
  std::mutex mutex;
  std::string phone_code;
  std::optional<sim::Outcome> paired;
  std::thread phone_side([&] {
    auto outcome = sim::pair_by_code(**conn, phone, [&](const std::string& code) {
      std::lock_guard lock(mutex);
      phone_code = code;
    });
    std::lock_guard lock(mutex);
    paired = std::move(outcome);
  });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable())
        thread.join();
    }
  } join{phone_side};

  std::optional<std::string> shown_code;
  EXPECT_TRUE(eventually([&] {
    shown_code = text_of("#sas-code");
    return shown_code.has_value();
  })) << text_of("body").value_or("");
  ASSERT_TRUE(shown_code);
  EXPECT_TRUE(std::regex_match(*shown_code, std::regex("[0-9]{3} [0-9]{3}"))) << *shown_code;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(*shown_code, phone_code);
  }
  EXPECT_NE(text_of(".dialog.sas h2").value_or("").find("Ann's Pixel"), std::string::npos)
      << text_of(".dialog.sas h2").value_or("<no title>");
  // The prompt took the keyboard focus (Deny: it arrives unasked), and Tab goes round its own
  // two buttons, as keys pressed in the window move it.
  EXPECT_EQ(script("return document.activeElement.id;"), "ok \"deny\"");
  const std::string window = settings_window(pid);
  ASSERT_FALSE(window.empty());
  run_text("xdotool windowfocus --sync " + window + " key --clearmodifiers Tab 2>&1");
  EXPECT_TRUE(eventually([&] { return script("return document.activeElement.id;") == "ok \"allow\""; }, 5s));
  run_text("xdotool key --clearmodifiers Tab 2>&1");
  EXPECT_TRUE(eventually([&] { return script("return document.activeElement.id;") == "ok \"deny\""; }, 5s));
  screenshot(pid, "pairing-2-code");
  ASSERT_TRUE(click("#allow"));

  phone_side.join();
  ASSERT_TRUE(paired && paired->token) << (paired ? paired->error + paired->refusal.dump() : "");
  EXPECT_EQ(paired->code, *shown_code);
  ASSERT_TRUE(sim::read_session_start(**conn, false));

  // The new session closes the dialog; the section lists the phone by its name.
  const std::string row = "[data-phone=\"" + phone.id + "\"]";
  EXPECT_TRUE(eventually([&] { return text_of(row + " .name") == "Ann's Pixel"; }))
      << text_of(".card.phones").value_or("<no list>");
  EXPECT_TRUE(eventually([&] { return !text_of(".dialog").has_value(); })) << text_of(".dialog").value_or("");
  EXPECT_TRUE(eventually([&] { return text_of(row + " .status").value_or("").find("Connected") != std::string::npos; }))
      << text_of(row).value_or("<no row>");
  screenshot(pid, "pairing-3-paired");

  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

}  // namespace
}  // namespace ov::app::e2e
