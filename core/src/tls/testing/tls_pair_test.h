// A GoogleTest fixture holding a connected, handshaken loopback TLS pair on its own io_context:
// server() is the desktop's end, client() the phone's.
#pragma once

#include <utility>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "tls/testing/tls_testing.h"

namespace ov::tls_testing {

class TlsPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = make_tls_pair(io_);
    ASSERT_TRUE(p) << p.error().text;
    pair_ = std::move(p).value();
  }

  TlsStream& server() { return *pair_.server; }
  TlsStream& client() { return *pair_.client; }

  asio::io_context io_;
  TlsPair pair_;
};

}  // namespace ov::tls_testing
