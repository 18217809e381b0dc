// The shell's behaviours in the running program: the test build started as a child process on
// the test's display and on a private session bus that carries its tray, driven through its
// test-only command channel (ORVANEL_TEST_COMMANDS) as the settings page would drive it, with
// the phone simulator on loopback as the phones.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/program_run_fixture.h"
#include "simulator/phone_sim.h"
#include "testing/private_bus.h"
#include "tray_sni/testing/sni_watcher.h"

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::eventually;
using testing::read_file;
using testing::run_text;

// The text of the QR code the view shows, read back from its picture.
std::string read_qr(const std::string& svg, const fs::path& folder) {
  // The unnamed stream closes at the end of this statement, so the whole picture is on disk before
  // convert opens it.
  std::ofstream(folder / "qr.svg") << svg;
  const std::string png = (folder / "qr.png").string();
  // The white border gives the code the quiet zone that QR readers need. Error output is dropped,
  // so a failed conversion shows only in the text that comes back.
  run_text("convert -density 96 " + (folder / "qr.svg").string() +
           " -bordercolor white -border 32 " + png + " 2>/dev/null");
  std::string text = run_text("zbarimg --raw -q " + png + " 2>/dev/null");
  // zbarimg ends the text with a line break, which is not part of the link.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// One connection to the program's command channel.
class Commands {
 public:
  ~Commands() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  // Each try makes a new socket and closes it on failure, so a test can repeat the call until the
  // program listens at the path.
  bool connect(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The write is bounded and terminated, so the path has to fit in sun_path, which on Linux
    // holds 107 characters and the closing zero.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return true;
    ::close(fd_);
    // Back to "none", or the destructor would close the same number again, which may by then
    // belong to another descriptor.
    fd_ = -1;
    return false;
  }
  // {"ok": answer} or {"error": text}.
  Json call(const std::string& name, Json args = Json::object()) {
    // dump() without an indent escapes line breaks inside strings, so the one added here is the
    // only one and ends the request.
    const std::string line = Json{{"name", name}, {"args", std::move(args)}}.dump() + "\n";
    // A partial write counts as a failure too, since the other side would wait for the rest of the
    // line.
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return Json{{"error", "write failed"}};
    std::string reply;
    char c = 0;
    // Reading one byte at a time takes nothing beyond the reply's line break, so no buffer has to
    // be kept between calls. An end of file or a read error also ends the loop.
    while (::read(fd_, &c, 1) == 1 && c != '\n')
      reply += c;
    // With exceptions off, an empty or broken reply becomes a discarded value here instead of
    // throwing.
    return Json::parse(reply, nullptr, false);
  }

 private:
  int fd_ = -1;
};

class BehavioursRun : public testing::ProgramRun {
 protected:
  void SetUp() override {
    // The base may skip the test itself, so its result is checked before the tool is looked for.
    ProgramRun::SetUp();
    if (!IsSkipped() && run_text("command -v zbarimg").empty())
      GTEST_SKIP() << "needs zbarimg (zbar-tools) to read the QR code";
  }

  // The private bus keeps the tray off the user's own session bus, and the channel's path is the
  // one the test connects to.
  pid_t launch_on(const std::string& bus_address) {
    return launch({}, {"DBUS_SESSION_BUS_ADDRESS=" + bus_address,
                       "ORVANEL_TEST_COMMANDS=" + commands_path().string()});
  }
  fs::path commands_path() const { return home_ / "run" / "commands"; }
  std::string program_stderr() { return stderr_of(0); }
  std::size_t posted_lines() { return testing::count_lines(read_file(home_ / "posted.jsonl")); }
  // An error reply has no "ok", so the lookup gives null; the waits below take that as "not yet".
  Json view() { return commands_.call("get_view")["ok"]; }

  Commands commands_;
};

// One run in which each step builds on the one before: both phones must be paired and in session
// before the tray is read, and the disconnect must leave Ann saved for the last count.
TEST_F(BehavioursRun, PhonesPairByQrAndByCodeTypeShowInTheTrayAndAreDisconnectedAndForgotten) {
  ov::testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  tray::testing::Watcher watcher(bus.address());
  ASSERT_TRUE(watcher.start());
  // An ofstream does not create missing folders, and the marker has to be in place before the
  // program starts.
  fs::create_directories(data_);
  std::ofstream(data_ / "network-asked") << "1";
  const pid_t pid = launch_on(bus.address());
  ASSERT_TRUE(eventually([&] { return commands_.connect(commands_path()); })) << program_stderr();
  ASSERT_TRUE(eventually([&] { return view().is_object(); })) << program_stderr();
  // An answering command channel does not mean the phones' port is open, and Ann connects to it
  // below.
  ASSERT_TRUE(eventually([&] { return view()["listening"] == true; })) << program_stderr();

  // QR: the Add dialog opens pairing and the view carries the link's picture.
  EXPECT_EQ(commands_.call("set_add_open", {{"open", true}}), (Json{{"ok", nullptr}}));
  Json shown = view();
  ASSERT_EQ(shown["pairing"], true) << shown.dump();
  ASSERT_TRUE(shown["qr_svg"].is_string()) << shown.dump();
  const std::string link = read_qr(shown["qr_svg"].get<std::string>(), home_);
  ASSERT_TRUE(sim::read_pairing_link(link)) << link;

  auto ann = sim::SimPhone::random("Ann");
  auto ann_conn = sim::Connection::open({.port = tcp_});
  ASSERT_TRUE(ann_conn) << ann_conn.error().text;
  auto ann_paired = sim::pair_by_qr(**ann_conn, ann, link);
  ASSERT_TRUE(ann_paired.token) << ann_paired.error << ann_paired.refusal.dump();
  ASSERT_TRUE(sim::read_session_start(**ann_conn, false));

  // It types: the input thread posts its key.
  const std::size_t before = posted_lines();
  ASSERT_TRUE(sim::send_hid(**ann_conn, sim::keyboard_report(0, {0x04})));
  // The second report holds no key and so releases the first: a press and a release make the two
  // new lines waited for.
  ASSERT_TRUE(sim::send_hid(**ann_conn, sim::keyboard_report(0)));
  EXPECT_TRUE(eventually([&] { return posted_lines() >= before + 2; })) << read_file(home_ / "posted.jsonl");

  // The session closed the dialog; opening it again pairs a second phone by its code.
  ASSERT_TRUE(eventually([&] { return view()["add_open"] == false; }));
  // Opened only after the close was seen, or the first session's start could still shut the dialog
  // just reopened.
  EXPECT_EQ(commands_.call("set_add_open", {{"open", true}}), (Json{{"ok", nullptr}}));
  auto bo = sim::SimPhone::random("Bo");
  auto bo_conn = sim::Connection::open({.port = tcp_});
  ASSERT_TRUE(bo_conn) << bo_conn.error().text;
  std::string phone_code;
  std::optional<sim::Outcome> bo_paired;
  // Pairing by code waits for the desktop's answer, which this thread gives, so the phone's side
  // needs its own. Its results are read only after the join.
  std::thread bo_side([&] {
    bo_paired = sim::pair_by_code(**bo_conn, bo, [&](const std::string& code) { phone_code = code; });
  });
  Json prompt;
  // EXPECT and not ASSERT: returning here would destroy a thread not yet joined, which ends the
  // whole test process.
  EXPECT_TRUE(eventually([&] {
    prompt = view()["sas"];
    return prompt.is_object();
  }));
  if (prompt.is_object()) {
    EXPECT_EQ(prompt["name"], "Bo");
    EXPECT_EQ(commands_.call("answer_sas", {{"request", prompt["request"]}, {"allow", true}}),
              (Json{{"ok", nullptr}}));
  }
  bo_side.join();
  ASSERT_TRUE(bo_paired && bo_paired->token) << (bo_paired ? bo_paired->error + bo_paired->refusal.dump() : "");
  // Both sides must show the same code, as comparing them is what the user's Allow rests on.
  EXPECT_EQ(prompt["code"], phone_code);
  ASSERT_TRUE(sim::read_session_start(**bo_conn, false));

  // The tray lists both phones as connected.
  ASSERT_TRUE(tray::testing::spin_until([&] { return !watcher.registered.empty(); })) << program_stderr();
  std::string menu;
  EXPECT_TRUE(eventually(
      [&] {
        // Asks for the whole menu: from the root item 0, to any depth (-1), with no filter on
        // properties.
        GVariant* layout = watcher.call(watcher.registered.back(), "/MenuBar", "com.canonical.dbusmenu",
                                        "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (layout == nullptr)
          return false;
        // The printed text is copied into menu before it is freed, and menu outlives the lambda so
        // that a failure shows the last layout.
        gchar* printed = g_variant_print(layout, FALSE);
        menu = printed;
        g_free(printed);
        g_variant_unref(layout);
        return menu.find("Ann · Connected over Wi-Fi") != std::string::npos &&
               menu.find("Bo · Connected over Wi-Fi") != std::string::npos;
      },
      10s))
      << menu;

  // The user's disconnect and forgetting end the sessions with their reasons.
  EXPECT_EQ(commands_.call("disconnect_phone", {{"id", ann.id}}), (Json{{"ok", nullptr}}));
  auto ann_goodbye = sim::read_until(**ann_conn, 48);
  ASSERT_TRUE(ann_goodbye) << ann_goodbye.error().text;
  EXPECT_EQ(ann_goodbye->json(), Json({{"reason", "host_disconnected"}}));
  EXPECT_EQ(commands_.call("forget", {{"id", bo.id}}), (Json{{"ok", nullptr}}));
  auto bo_refusal = sim::read_until(**bo_conn, 6);
  ASSERT_TRUE(bo_refusal) << bo_refusal.error().text;
  EXPECT_EQ(bo_refusal->json(), Json({{"error", "revoked"}}));
  // Forgetting removes Bo, while disconnecting only ended Ann's session: of two saved phones one
  // is left, and none is connected.
  Json after = view();
  EXPECT_EQ(after["connected"], nullptr);
  EXPECT_EQ(after["phones"].size(), 1u);

  ::kill(pid, SIGTERM);
  // SIGTERM has to lead to the program's own exit with status 0, not to a death by the signal.
  EXPECT_EQ(wait_exit(pid), 0) << program_stderr();
}

}  // namespace
}  // namespace ov::app
