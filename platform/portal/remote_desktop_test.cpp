#include "portal/remote_desktop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dbus/bus_connection.h"
#include "portal/portal_permission.h"
#include "portal/sealed_token_file.h"
#include "portal/testing/fake_portal.h"
#include "testing/private_bus.h"

namespace ov::portal {
namespace {

using namespace std::chrono_literals;
using testing::FakePortal;
using testing::FakePortalOptions;
using testing::PortalCall;
using testing::StartAnswer;

constexpr SessionTimings kQuick{50ms, 300ms};

// Waits until `done` holds; the session's state changes on its own thread.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class MemoryTokens final : public TokenStore {
 public:
  std::optional<std::string> load() override {
    std::lock_guard lock(mutex_);
    return token_;
  }
  void save(const std::string& token) override {
    std::lock_guard lock(mutex_);
    token_ = token;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    token_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> token_;
};

class RemoteDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << bus_.error();
  }
  void TearDown() override {
    if (client_ != nullptr)
      g_object_unref(client_);
  }
  GDBusConnection* client() {
    if (client_ == nullptr) {
      auto opened = dbus::open_bus(bus_.address(), G_BUS_TYPE_SESSION);
      EXPECT_TRUE(opened);
      client_ = opened ? *opened : nullptr;
    }
    return client_;
  }
  std::unique_ptr<RemoteDesktopSession> session(std::uint32_t version = 1) {
    return std::make_unique<RemoteDesktopSession>(client(), version, notices_, kQuick);
  }

  ov::testing::PrivateBus bus_;
  GDBusConnection* client_ = nullptr;
  std::ostringstream notices_;
};

TEST_F(RemoteDesktop, TheVersionIsReadAndABusWithoutTheInterfaceHasNone) {
  {
    FakePortal portal(bus_.address(), FakePortalOptions{.version = 2});
    ASSERT_TRUE(portal.ok());
    EXPECT_EQ(remote_desktop_version(client()), std::optional<std::uint32_t>(2));
  }
  {
    FakePortal portal(bus_.address(), FakePortalOptions{.remote_desktop = false});
    ASSERT_TRUE(portal.ok());
    EXPECT_EQ(remote_desktop_version(client()), std::nullopt);
  }
  // No portal at all on the bus.
  EXPECT_EQ(remote_desktop_version(client()), std::nullopt);
}

// CreateSession, SelectDevices with keyboard and pointer, Start; the warm-up events; then
// input goes to the session, and our own Close waits for the last events.
TEST_F(RemoteDesktop, AllowedSessionWarmsUpPostsAndClosesAfterTheLastEvents) {
  FakePortal portal(bus_.address());
  ASSERT_TRUE(portal.ok());
  auto s = session();
  PortalPermission permission(*s);
  EXPECT_FALSE(permission.may_post_events());
  EXPECT_EQ(permission.request_state(), InputRequest::idle);

  EXPECT_FALSE(permission.request_access());  // asks; the answer comes later
  ASSERT_TRUE(eventually([&] { return permission.may_post_events(); }));
  EXPECT_EQ(permission.request_state(), InputRequest::idle);
  EXPECT_TRUE(permission.request_access());  // already allowed: nothing new is asked

  std::vector<std::string> methods;
  for (const PortalCall& c : portal.calls())
    methods.push_back(c.method);
  ASSERT_GE(methods.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 4),
            (std::vector<std::string>{"CreateSession", "SelectDevices", "Start",
                                      "NotifyPointerMotion"}));
  const std::string select = portal.calls_of("SelectDevices").at(0).args;
  EXPECT_NE(select.find("'types': <uint32 3>"), std::string::npos) << select;
  // Version 1 knows no persistence: nothing of it is sent.
  EXPECT_EQ(select.find("persist_mode"), std::string::npos) << select;
  EXPECT_EQ(portal.calls_of("CreateSession").size(), 1u);

  const std::string path = s->session_path();
  ASSERT_FALSE(path.empty());
  s->key(30, true);
  s->key(30, false);
  s->button(0x110, true);
  s->motion(3.5, -2);
  s->axis_discrete(0, -1);
  ASSERT_TRUE(portal.wait_for_call("NotifyPointerAxisDiscrete"));
  const auto keys = portal.calls_of("NotifyKeyboardKeycode");
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[keys.size() - 2].args, "(objectpath '" + path + "', @a{sv} {}, 30, uint32 1)");
  EXPECT_EQ(portal.calls_of("NotifyPointerButton").at(0).args,
            "(objectpath '" + path + "', @a{sv} {}, 272, uint32 1)");
  EXPECT_EQ(portal.calls_of("NotifyPointerMotion").back().args,
            "(objectpath '" + path + "', @a{sv} {}, 3.5, -2.0)");
  EXPECT_EQ(portal.calls_of("NotifyPointerAxisDiscrete").at(0).args,
            "(objectpath '" + path + "', @a{sv} {}, uint32 0, -1)");

  const auto last_event = portal.calls().back().at;
  s->close();
  ASSERT_TRUE(portal.wait_for_call("Close"));
  EXPECT_GE(portal.calls_of("Close").at(0).at - last_event, kQuick.last_events - 20ms);
  EXPECT_FALSE(permission.may_post_events());
  EXPECT_EQ(permission.request_state(), InputRequest::idle);
  EXPECT_EQ(notices_.str(), "");
}

// While the dialog is open nothing is allowed and input is dropped; the answers that are a
// "no" leave input off, close the portal's session and lose nothing: asking again works.
TEST_F(RemoteDesktop, ADialogLeftOpenOrAnsweredNoLeavesInputOff) {
  struct Case {
    const char* what;
    StartAnswer answer;
    bool closes;  // the session exists and is closed by the program
  };
  const Case cases[] = {
      {"cancelled", {1, 0, ""}, true},
      {"failed", {2, 0, ""}, true},
      {"keyboard only", {0, 1, ""}, true},
      {"pointer only", {0, 2, ""}, true},
      {"no devices", {0, 0, ""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePortal portal(bus_.address());
    ASSERT_TRUE(portal.ok());
    portal.set_start_answer(std::nullopt);
    auto s = session();
    s->start();
    s->start();  // a second ask while the first is under way asks nothing new
    ASSERT_TRUE(portal.wait_for_call("Start"));
    ASSERT_TRUE(eventually([&] { return s->request() == InputRequest::asking; }));
    s->key(30, true);  // input while the dialog is open is dropped
    ASSERT_TRUE(portal.answer_start(c.answer));
    ASSERT_TRUE(eventually([&] { return s->request() == InputRequest::refused; })) << [&] {
      std::string t = input_request_text(s->request());
      for (auto& call : portal.calls())
        t += "\n" + call.method + " " + call.args;
      return t;
    }();
    EXPECT_FALSE(s->active());
    if (c.closes) {
      EXPECT_TRUE(portal.wait_for_call("Close"));
    }
    EXPECT_TRUE(portal.calls_of("NotifyKeyboardKeycode").empty());
    EXPECT_EQ(portal.calls_of("CreateSession").size(), 1u);

    portal.set_start_answer(StartAnswer{});
    s->start();
    ASSERT_TRUE(eventually([&] { return s->active(); }));
    EXPECT_EQ(s->request(), InputRequest::idle);
  }
}

// At quit every queued event goes out and has its time before the Close, which the portal has
// once the call returns.
TEST_F(RemoteDesktop, AtQuitTheLastEventsGoOutBeforeTheClose) {
  FakePortal portal(bus_.address());
  ASSERT_TRUE(portal.ok());
  auto s = session();
  s->start();
  ASSERT_TRUE(eventually([&] { return s->active(); }));
  // The Shift tap that opens every session has reached the portal: the calls counted next are
  // the test's own.
  ASSERT_TRUE(portal.wait_for_call("NotifyKeyboardKeycode", 2));
  const std::size_t before = portal.calls_of("NotifyKeyboardKeycode").size();
  for (int i = 0; i < 50; ++i)
    s->key(30, i % 2 == 0);
  s->close_and_wait(5s);
  const auto calls = portal.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().method, "Close");
  EXPECT_EQ(portal.calls_of("NotifyKeyboardKeycode").size(), before + 50);
  const auto last_key = portal.calls_of("NotifyKeyboardKeycode").back().at;
  EXPECT_GE(calls.back().at - last_key, kQuick.last_events);
  EXPECT_FALSE(s->active());
}

TEST_F(RemoteDesktop, APortalThatClosesTheSessionWithdrawsInput) {
  FakePortal portal(bus_.address());
  ASSERT_TRUE(portal.ok());
  auto s = session();
  s->start();
  ASSERT_TRUE(eventually([&] { return s->active(); }));
  ASSERT_TRUE(portal.wait_for_call("NotifyKeyboardKeycode", 2));  // the opening Shift tap
  // Keys sent on this session. The next session's opening tap carries its own path, and may
  // reach the portal before the test looks.
  const std::string path = s->session_path();
  auto keys_on_this_session = [&] {
    std::size_t n = 0;
    for (const auto& call : portal.calls_of("NotifyKeyboardKeycode"))
      n += call.args.find(path + "'") != std::string::npos;
    return n;
  };
  const std::size_t before = keys_on_this_session();
  ASSERT_EQ(before, 2u);
  ASSERT_TRUE(portal.close_session());
  ASSERT_TRUE(eventually([&] { return s->request() == InputRequest::withdrawn; }));
  EXPECT_FALSE(s->active());
  EXPECT_EQ(s->session_path(), "");
  s->key(30, true);
  // A call that went out would come before the next one the test makes.
  s->start();
  ASSERT_TRUE(portal.wait_for_call("CreateSession", 2));
  EXPECT_EQ(keys_on_this_session(), before);
}

// Version 2: persist_mode 2, the restore token kept sealed and handed back next time; a
// version 1 portal is never sent a token, even one that is kept.
TEST_F(RemoteDesktop, OnVersionTwoTheRestoreTokenIsKeptSealedAndHandedBack) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("ov-portal-token-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  FixedKeySealer sealer;
  SealedTokenFile tokens(sealer, folder);
  // One allowed session on a portal of `version` that gives `token`; what SelectDevices got.
  auto allowed_session = [&](std::uint32_t version, const std::string& token) {
    FakePortal portal(bus_.address(), FakePortalOptions{.version = version});
    EXPECT_TRUE(portal.ok());
    portal.set_start_answer(StartAnswer{0, 3, token});
    auto s = session(version);
    s->set_token_store(&tokens);
    s->start();
    EXPECT_TRUE(eventually([&] { return s->active(); }));
    const auto selects = portal.calls_of("SelectDevices");
    return selects.empty() ? std::string() : selects.front().args;
  };
  std::string select = allowed_session(2, "secret-token-1");
  EXPECT_NE(select.find("'persist_mode': <uint32 2>"), std::string::npos) << select;
  EXPECT_EQ(select.find("restore_token"), std::string::npos) << select;
  EXPECT_EQ(tokens.load(), std::optional<std::string>("secret-token-1"));
  std::ifstream raw(folder / SealedTokenFile::kFileName, std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(raw)), {});
  EXPECT_EQ(on_disk.find("secret-token-1"), std::string::npos);

  select = allowed_session(2, "secret-token-2");
  EXPECT_NE(select.find("'restore_token': <'secret-token-1'>"), std::string::npos) << select;
  EXPECT_EQ(tokens.load(), std::optional<std::string>("secret-token-2"));

  select = allowed_session(1, "ignored");
  EXPECT_EQ(select.find("restore_token"), std::string::npos) << select;
  EXPECT_EQ(select.find("persist_mode"), std::string::npos) << select;
  EXPECT_EQ(tokens.load(), std::optional<std::string>("secret-token-2"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ov::portal
