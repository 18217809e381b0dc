// The settings window's own page in the test build, used the way a person uses it: clicks on
// its buttons, and what it draws read back from its document.
// The pictures in docs/screenshots/program/pairing-*.png and <lang>-<section>.png come from
// these tests:
//   ORVANEL_E2E_SCREENSHOTS=$PWD/docs/screenshots/program xvfb-run -a -s "-screen 0 1920x1080x24"
//     build-test/app/src/main/program_e2e_test --gtest_filter='PageRun.*'
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_settings/settings_pane.h"
#include "main/program_run.h"
#include "testing/private_bus.h"
#include "tray_sni/testing/sni_watcher.h"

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
};

// "Add Phone…" opens the dialog with the program's QR picture; a phone pairs by its code: the
// page shows the confirmation prompt with the phone's own code as "ddd ddd", Allow lets it in,
// the dialog closes and the phones section lists the phone by its name.
TEST_F(PageRun, APhonePairsByCodeThroughTheAddDialogAndAppearsInThePhonesSection) {
  // Keys go to the window that has the focus: on a display of the test's own no other test's
  // window takes it between the focus and the key.
  ASSERT_NO_FATAL_FAILURE(use_display_of_its_own());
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
  if (can_read_qr()) {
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
  std::string window;
  ASSERT_TRUE(eventually([&] { return !(window = settings_window(pid)).empty(); }));
  run_text("xdotool windowfocus --sync " + window + " key --clearmodifiers Tab 2>&1");
  EXPECT_TRUE(eventually([&] { return script("return document.activeElement.id;") == "ok \"allow\""; }, 5s));
  run_text("xdotool windowfocus --sync " + window + " key --clearmodifiers Tab 2>&1");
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

// What a person reads here, in every language: each section of the settings window, the Add
// dialog, the flyout, the tray's menu and its tooltip name neither the Mac nor its places.
TEST_F(PageRun, NoWindowTrayOrTooltipSpeaksOfTheMacInAnyLanguage) {
  ov::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  tray::testing::Watcher watcher(bus.address());
  ASSERT_TRUE(watcher.start());
  prepare_saved_phone();
  auto env = script_env();
  env.push_back("ORVANEL_TEST_LAN=test0=10.9.8.7");
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  env.push_back("LANG=en_US.UTF-8");
  pid_t pid = launch({}, env);
  ASSERT_TRUE(started()) << stderr_of(0);
  wait_page();
  ASSERT_TRUE(tray::testing::spin_until([&] { return !watcher.registered.empty(); })) << stderr_of(0);

  static const std::regex mac_names(
      "\\bMac\\b|macOS|System Settings|Privacy & Security|\\bDock\\b|\u2318|Finder|Spotlight|"
      "Ajustes del Sistema|Ajustes do Sistema|Sistem Ayarlar|Системные настройки|إعدادات النظام|"
      "システム設定|시스템 설정");
  // Everything a page shows: its drawn text, and the tooltips, labels and hints of its elements.
  const std::string read_page =
      "const parts = [document.body.innerText];"
      " for (const e of document.querySelectorAll(\"[title],[aria-label],[placeholder]\"))"
      "   parts.push(e.title, e.getAttribute(\"aria-label\") || \"\", e.placeholder || \"\");"
      " return parts.join(\"\\n\");";
  auto shown = [&](const std::string& window) {
    const std::string answer = script(window + read_page);
    Json text = answer.rfind("ok ", 0) == 0 ? Json::parse(answer.substr(3), nullptr, false) : Json();
    return text.is_string() ? text.get<std::string>() : "<" + answer + ">";
  };
  auto expect_plain = [&](const std::string& where, const std::string& text) {
    std::smatch found;
    EXPECT_FALSE(std::regex_search(text, found, mac_names)) << where << " shows \"" << found.str() << "\":\n" << text;
  };
  auto tray_menu = [&] {
    GVariant* layout = watcher.call(watcher.registered.back(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (layout == nullptr)
      return std::string();
    gchar* printed = g_variant_print(layout, FALSE);
    std::string menu = printed;
    g_free(printed);
    g_variant_unref(layout);
    GVariant* tip = watcher.property(watcher.registered.back(), "ToolTip");
    if (tip != nullptr) {
      gchar* tip_text = g_variant_print(tip, FALSE);
      menu += tip_text;
      g_free(tip_text);
      g_variant_unref(tip);
    }
    return menu;
  };

  const std::vector<std::string> sections{"phones", "presets", "general", "permissions", "input", "help", "about"};
  for (const std::string lang : {"en", "es", "pt", "tr", "ru", "ar", "ja", "ko"}) {
    SCOPED_TRACE(lang);
    ASSERT_EQ(invoke("set_language", "{choice: \"" + lang + "\"}").rfind("ok", 0), 0u);
    const std::string is_lang = "return document.documentElement.lang;";
    ASSERT_TRUE(eventually([&] { return script(is_lang) == "ok \"" + lang + "\""; }, 10s));
    ASSERT_TRUE(eventually([&] { return script("flyout\t" + is_lang) == "ok \"" + lang + "\""; }, 10s));
    for (const std::string& section : sections) {
      // The sidebar is drawn once the page has the program's view: on a busy machine that can
      // come after the page first answers.
      const std::string nav = ".nav[data-section=\"" + section + "\"]";
      ASSERT_TRUE(shows(nav)) << section;
      ASSERT_TRUE(click(nav)) << section;
      ASSERT_TRUE(eventually([&] { return script("return document.querySelector(\".nav.active, .nav[aria-current]\")?.dataset.section;") == "ok \"" + section + "\""; }, 5s))
          << section << " " << script("return document.querySelector(\"#sidebar\").innerHTML;");
      // The section's own request (Help's connection check) has answered and been drawn.
      ASSERT_TRUE(eventually([&] {
        return script("const b = document.querySelector(\"#check-again\"); return !b || !b.disabled;") == "ok true";
      }, 10s)) << section;
      expect_plain(lang + " " + section, shown(""));
      if (lang == "en" && section == "phones") {  // the saved phone, as the screenshots show it
        EXPECT_NE(shown("").find("Last connected 3 hours ago"), std::string::npos) << shown("");
      }
      if (lang == "en" || lang == "ar" || lang == "ja")
        screenshot(pid, lang + "-" + section);
    }
    ASSERT_TRUE(click(".nav[data-section=\"phones\"]"));
    ASSERT_TRUE(shows("#add-phone"));
    ASSERT_TRUE(click("#add-phone"));
    ASSERT_TRUE(shows(".dialog.add"));
    expect_plain(lang + " add dialog", shown(""));
    if (lang == "en" || lang == "ar" || lang == "ja")
      screenshot(pid, lang + "-add");
    EXPECT_EQ(invoke("set_add_open", "{open: false}"), "ok null");
    EXPECT_TRUE(eventually([&] { return !text_of(".dialog.add").has_value(); }));

    expect_plain(lang + " flyout", shown("flyout\t"));
    std::string menu;
    // The tray is rebuilt in the new language: its "Quit" item changes with it.
    EXPECT_TRUE(eventually([&] {
      menu = tray_menu();
      return !menu.empty() && (lang == "en" || menu.find("'Quit'") == std::string::npos);
    }, 10s)) << menu;
    expect_plain(lang + " tray", menu);
  }
  EXPECT_EQ(script("return window.__ovViolations;"), "ok []");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

// The Local Network button of Permissions after the step, clicked on the page: GNOME Settings'
// Wi-Fi panel where that program is installed; otherwise the page's error line tells the person
// what to do, in the page's language, and nothing of the failed start reaches the page.
class SettingsButtonRun : public PageRun {
 protected:
  pid_t launch_on_gnome(bool installed, const std::string& lang) {
    fs::create_directories(data_);
    std::ofstream(data_ / "network-asked") << "1";
    const fs::path bin = home_ / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "gnome-control-center")
        << "#!/bin/sh\necho \"$*\" >> '" << (home_ / "started").string() << "'\n";
    fs::permissions(bin / "gnome-control-center", fs::perms::owner_all);
    auto env = script_env();
    env.push_back("ORVANEL_TEST_LAN=test0=10.9.8.7");
    env.push_back("LANG=" + lang);
    env.push_back("XDG_CURRENT_DESKTOP=GNOME");
    env.push_back("PATH=" + (installed ? bin.string() + ":" : std::string()) + "/usr/bin:/bin");
    const pid_t pid = launch({}, env);
    EXPECT_TRUE(started()) << stderr_of(0);
    wait_page();
    EXPECT_EQ(invoke("open_main", R"({"target":"permissions"})"), "ok null");
    EXPECT_TRUE(shows("#network-settings")) << text_of("main").value_or("<no page>");
    return pid;
  }
};

// The Wi-Fi panel on a computer with a Wi-Fi device, else the network panel.
TEST_F(SettingsButtonRun, WithGnomeSettingsTheButtonOpensTheLocalNetworksPanel) {
  const std::string panel = has_wifi_device("/sys/class/net") ? "wifi" : "network";
  const pid_t pid = launch_on_gnome(true, "en_US.UTF-8");
  ASSERT_TRUE(click("#network-settings"));
  EXPECT_TRUE(eventually([&] { return read_file(home_ / "started") == panel + "\n"; }))
      << read_file(home_ / "started");
  EXPECT_EQ(invoke("open_bluetooth_settings"), "ok null");
  EXPECT_TRUE(eventually([&] { return read_file(home_ / "started") == panel + "\nbluetooth\n"; }));
  EXPECT_EQ(text_of("#error"), std::nullopt);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

TEST_F(SettingsButtonRun, WithoutItThePageSaysWhatToDoInItsLanguage) {
  const pid_t pid = launch_on_gnome(false, "ja_JP.UTF-8");
  ASSERT_TRUE(click("#network-settings"));
  ASSERT_TRUE(shows("#error")) << text_of("main").value_or("<no page>");
  // What to do instead, as a note rather than an error, asking for the same network whatever
  // carries it.
  EXPECT_TRUE(shows("#error.advice"));
  EXPECT_EQ(text_of("#error"),
            "このデスクトップでは、Orvanelからネットワークの設定を開けません。デスクトップのネットワーク"
            "ツール（多くはパネルのネットワークアイコン）で、このコンピュータがスマートフォンと同じネット"
            "ワークに有線またはWi‑Fiで接続されているか確認してください。それでもスマートフォンから見つから"
            "ない場合は、ファイアウォールでTCPポート" +
                std::to_string(tcp_) + "とUDPポート" + std::to_string(udp_) +
                "を許可してください。");
  screenshot(pid, "settings-button-ja");
  EXPECT_FALSE(fs::exists(home_ / "started"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0) << stderr_of(0);
}

}  // namespace
}  // namespace ov::app::e2e
