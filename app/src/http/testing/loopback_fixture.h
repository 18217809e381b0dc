// Test-only: a GoogleTest fixture with a test authority and a loopback HTTPS server it
// certified for 127.0.0.1, and the client settings that trust exactly that authority.
#pragma once

#include <chrono>

#include <gtest/gtest.h>

#include "http/testing/loopback_https_server.h"

namespace ov::http::testing {

class LoopbackHttpsTest : public ::testing::Test {
 protected:
  // Any of the module's option records, set to reach `server_` directly within `limit`.
  template <class Options>
  Options loopback_options(std::chrono::milliseconds limit) const {
    Options o;
    o.limit = limit;
    o.test_ca_pem = ca_.cert_pem();
    o.test_no_proxy = true;
    return o;
  }

  TestCa ca_;
  LoopbackHttpsServer server_{ca_.issue({"127.0.0.1"})};
};

}  // namespace ov::http::testing
