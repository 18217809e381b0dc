// The parts of an input benchmark that do not depend on the desktop: percentiles, a figure's
// JSON, and the bare TLS leg (a phone's frame over loopback TLS, with the server's TLS
// configuration, to a sink thread that has read it whole), against which a path through the
// link is judged.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "simulator/phone_sim.h"

namespace ov::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

inline nlohmann::ordered_json figure(const std::vector<double>& micros) {
  nlohmann::ordered_json f;
  f["unit"] = "us";
  f["p50"] = percentile(micros, 0.5);
  f["p99"] = percentile(micros, 0.99);
  f["reports"] = micros.size();
  return f;
}


// The TLS leg alone: a sink with the server's TLS configuration on loopback that reads whole
// frames (3-byte header, payload) on a thread of its own and notes when each was read.
class BareTlsSink {
 public:
  explicit BareTlsSink(asio::ssl::context& context)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        thread_([this, &context] { serve(context); }) {}
  ~BareTlsSink() { thread_.join(); }  // ends when the client closes
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // The arrival of frame number `n` (counting from 1); none after the limit.
  std::optional<Clock::time_point> wait_frame(std::uint64_t n) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, 2s, [&] { return frames_ >= n; }))
      return std::nullopt;
    return last_at_;
  }

 private:
  void serve(asio::ssl::context& context) {
    asio::ssl::stream<asio::ip::tcp::socket> stream(io_, context);
    asio::error_code ec;
    acceptor_.accept(stream.next_layer(), ec);
    if (ec)
      return;
    stream.next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
    stream.handshake(asio::ssl::stream_base::server, ec);
    std::vector<std::uint8_t> payload(65536);
    while (!ec) {
      std::array<std::uint8_t, 3> header{};
      if (asio::read(stream, asio::buffer(header), ec) != header.size() || ec)
        break;
      const std::size_t length = std::size_t{header[1]} * 256 + header[2];
      if (length > 0 && (asio::read(stream, asio::buffer(payload.data(), length), ec) != length))
        break;
      const auto at = Clock::now();
      std::lock_guard lock(mutex_);
      last_at_ = at;
      ++frames_;
      arrived_.notify_all();
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint64_t frames_ = 0;
  Clock::time_point last_at_;
  std::thread thread_;
};

// Lets every thread on a leg go idle for `quiet` before its next timed report; none when zero.
// A phone's reports come milliseconds apart, and on a virtual machine a thread that slept
// longer wakes slower (from about 20 us after a few microseconds asleep to over 60 us after a
// millisecond, here), so a path and the bare legs it is judged against are timed alike only
// when each of them had the same rest.
inline void rest(Clock::duration quiet) {
  if (quiet > Clock::duration::zero())
    std::this_thread::sleep_for(quiet);
}

// `quiet`: see rest().
inline std::optional<std::vector<double>> time_bare_tls(BareTlsSink& sink, ov::sim::Connection& conn,
                                                 std::uint64_t& frames, int count,
                                                 const std::vector<std::uint8_t>& report,
                                                 Clock::duration quiet = {}) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    rest(quiet);
    const auto sent = Clock::now();
    if (!ov::sim::send_hid(conn, report))
      return std::nullopt;
    auto at = sink.wait_frame(++frames);
    if (!at)
      return std::nullopt;
    micros.push_back(std::chrono::duration<double, std::micro>(*at - sent).count());
  }
  return micros;
}

inline void append(std::vector<double>& to, const std::vector<double>& more) {
  to.insert(to.end(), more.begin(), more.end());
}


}  // namespace ov::bench
