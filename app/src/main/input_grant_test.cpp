#include "main/input_grant.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "main/behaviour_fixture.h"
#include "main/view.h"

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using testing::BehaviourFixture;

// The portal route: the person answers in the desktop's dialog, and the program asks only
// when the person pressed a button or a saved phone's session began.
class InputGrantTest : public BehaviourFixture {
 protected:
  void start_on_the_portal() {
    input_allowed_ = false;
    auto services = behaviour_services();
    services.input_route = [this] { return route_.load(); };
    services.input_request = [this] { return request_.load(); };
    services.request_input_access = [this] {
      ++access_requests_;
      if (!input_allowed_.load())
        request_ = InputRequest::asking;
      return input_allowed_.load();
    };
    services_override_ = std::move(services);
    // The setup's own watch (started on the portal route) would race the tests' steps: the
    // route turns to the portal once setup is done, and the tests run the watch themselves.
    route_ = InputRoute::x11;
    start(behaviour_options());
    settle();
    route_ = InputRoute::portal;
  }
  fs::path allowed_file() { return app().data_folder / kInputAllowedFile; }
  std::string view_text(const char* key) { return build_view(*handle_)[key].get<std::string>(); }

  std::atomic<InputRoute> route_{InputRoute::portal};
  std::atomic<InputRequest> request_{InputRequest::idle};
};

TEST_F(InputGrantTest, NothingIsAskedAtStartAndASavedPhonesSessionAsksWhenAllowedBefore) {
  start_on_the_portal();
  EXPECT_EQ(access_requests_.load(), 0);
  EXPECT_EQ(view_text("input_route"), "portal");
  EXPECT_EQ(view_text("input_request"), "idle");

  // Never allowed in an earlier run: a phone's session asks nothing.
  ask_input_for_session(*handle_, false);
  EXPECT_EQ(access_requests_.load(), 0);

  ASSERT_TRUE(write_whole_file(allowed_file(), ""));
  ask_input_for_session(*handle_, true);  // a phone paired just now
  EXPECT_EQ(access_requests_.load(), 0);
  ask_input_for_session(*handle_, false);
  EXPECT_EQ(access_requests_.load(), 1);
  EXPECT_EQ(request_.load(), InputRequest::asking);
  ask_input_for_session(*handle_, false);  // the dialog is open already
  EXPECT_EQ(access_requests_.load(), 1);

  request_ = InputRequest::idle;
  input_allowed_ = true;
  ask_input_for_session(*handle_, false);  // allowed now
  route_ = InputRoute::x11;
  input_allowed_ = false;
  ask_input_for_session(*handle_, false);  // nothing to ask on X11
  EXPECT_EQ(access_requests_.load(), 1);
}

// allow_input asks, the pages see "asking" at once; the watch follows the answer, keeps the
// file in step and tells the pages each time.
TEST_F(InputGrantTest, AllowInputAsksAndTheWatchFollowsTheAnswer) {
  start_on_the_portal();
  shell_.clear_emitted();
  EXPECT_EQ(call("allow_input"), "false");
  EXPECT_EQ(access_requests_.load(), 1);
  EXPECT_EQ(view_text("input_request"), "asking");
  EXPECT_GE(count_emitted("changed"), 1);
  EXPECT_TRUE(build_view(*handle_)["input_allowed"] == false);

  struct Step {
    bool allowed;
    InputRequest request;
    bool file;  // "input-allowed" exists after the step
  };
  const Step steps[] = {
      {true, InputRequest::idle, true},        // the person allowed it
      {false, InputRequest::withdrawn, true},  // the desktop withdrew it: still allowed before
      {false, InputRequest::asking, true},     // asked again
      {false, InputRequest::refused, false},   // refused: forgotten
  };
  std::size_t next = 0;
  int changes_seen = count_emitted("changed");
  input_answer_watch(*handle_, [&](std::chrono::milliseconds) {
    if (next > 0) {
      const Step& done = steps[next - 1];
      EXPECT_EQ(fs::exists(allowed_file()), done.file) << next;
      EXPECT_EQ(view_text("input_request"), input_request_text(done.request)) << next;
      const int now = count_emitted("changed");
      EXPECT_GT(now, changes_seen) << next;
      changes_seen = now;
    }
    if (next == std::size(steps))
      return false;
    input_allowed_ = steps[next].allowed;
    request_ = steps[next].request;
    ++next;
    return true;
  });
  EXPECT_EQ(next, std::size(steps));
}

// The portal's permission is in no settings pane: the button asks in the desktop's dialog.
TEST_F(InputGrantTest, TheInputSettingsButtonAsksThePortal) {
  start_on_the_portal();
  EXPECT_EQ(call("open_input_settings"), "null");
  EXPECT_EQ(access_requests_.load(), 1);
  EXPECT_EQ(view_text("input_request"), "asking");
}

}  // namespace
}  // namespace ov::app
