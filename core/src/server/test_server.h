// Test and benchmark support: a server made by new_server, run on its own thread over
// loopback; saved phones for simulated ones; the simulator's options for reaching the server.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/short_slices.h"
#include "server/listener.h"
#include "server/server.h"
#include "simulator/phone_sim.h"

namespace ov::testing {

class RunningServer {
 public:
  RunningServer() = default;
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer() { stop(); }

  // Runs `server` on its own thread; true once it listens (within about 2 seconds).
  bool start(std::shared_ptr<Server> server) {
    server_ = std::move(server);
    asio::co_spawn(io_, run_server(server_, {}), asio::detached);
    // As the program's runtime thread does.
    thread_ = std::thread([this] {
      (void)ask_for_short_slices();
      io_.run();
    });
    for (int i = 0; i < 200 && !server_->listening; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server_->listening;
  }

  // Also waits for the saves of "phones.bin" queued so far, so that a test may remove its
  // data folder afterwards.
  void stop() {
    io_.stop();
    if (thread_.joinable())
      thread_.join();
    if (server_)
      server_->lock_state()->phones.wait_for_saves();
  }

 private:
  std::shared_ptr<Server> server_;
  asio::io_context io_;
  std::thread thread_;
};

// The saved-phones entry of a simulated phone that was paired with `token`.
inline Phone saved_phone(const sim::SimPhone& phone, std::string token) {
  return Phone{phone.id, phone.name, phone.model, std::move(token), 100, 200, "", {}, false};
}

// The simulator's options for a phone reaching `server` from `local` (a 127.0.0.x address).
inline sim::ConnectOptions connect_options(const Server& server,
                                           const std::string& local = "127.0.0.1") {
  sim::ConnectOptions options;
  options.port = server.tcp_port;
  options.pin = server.fingerprint_hex();
  options.local_address = local;
  return options;
}

}  // namespace ov::testing
