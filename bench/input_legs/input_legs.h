// The parts of an input benchmark that do not depend on the desktop: percentiles, a figure's
// JSON, and the bare TLS leg (a phone's frame over loopback TLS, with the server's TLS
// configuration, to a sink thread that has read it whole), against which a path through the
// link is judged.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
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
inline std::optional<std::vector<double>> time_bare_tls(BareTlsSink& sink,
                                                        ov::sim::Connection& conn,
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

// The hop from one thread to another alone: a thread asleep on an atomic word (a futex, as the
// input thread sleeps between a phone's reports) is woken by the caller, who then sleeps, as
// the link's thread does once it has handed a report over. The link's path makes this hop once,
// from the session's thread to the input thread; neither bare leg makes it.
//
// How long it takes depends on where the woken thread runs. Left to the scheduler, the two
// threads of this pair take turns on one processor. On the path, the input thread is woken on
// the processor it last ran on when that one is idle, and waking an idle processor is the
// dearer hop (an interrupt to it, and its way out of sleep). A BareWake with `processors`
// pins the sleeping thread to the first and the caller, while it wakes it, to the second.
class BareWake {
 public:
  explicit BareWake(std::optional<std::array<int, 2>> processors = std::nullopt)
      : processors_(processors), thread_([this] { serve(); }) {}
  ~BareWake() {
    stop_.store(true);
    signal(wake_);
    thread_.join();
  }

  // The first two processors this process may run on; none when it may run on one only.
  static std::optional<std::array<int, 2>> two_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
      return std::nullopt;
    std::array<int, 2> found{};
    std::size_t n = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && n < found.size(); ++cpu)
      if (CPU_ISSET(cpu, &set))
        found[n++] = cpu;
    if (n < found.size())
      return std::nullopt;
    return found;
  }

  // `count` hops, each after `quiet` (see rest()): microseconds from the wake to the woken
  // thread running.
  std::vector<double> time(int count, Clock::duration quiet) {
    cpu_set_t before;
    const bool pinned = processors_ &&
                        pthread_getaffinity_np(pthread_self(), sizeof before, &before) == 0 &&
                        pin((*processors_)[1]);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      rest(quiet);
      const auto started = Clock::now();
      signal(wake_);
      done_.wait(0);
      done_.store(0);
      micros.push_back(std::chrono::duration<double, std::micro>(
                           Clock::time_point(Clock::duration(ran_at_.load())) - started)
                           .count());
    }
    if (pinned)
      pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    return micros;
  }

 private:
  static bool pin(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  static void signal(std::atomic<int>& word) {
    word.store(1);
    word.notify_one();
  }
  void serve() {
    if (processors_)
      (void)pin((*processors_)[0]);
    for (;;) {
      wake_.wait(0);
      wake_.store(0);
      if (stop_.load())
        return;
      ran_at_.store(Clock::now().time_since_epoch().count());
      signal(done_);
    }
  }

  std::optional<std::array<int, 2>> processors_;
  std::atomic<int> wake_{0};
  std::atomic<int> done_{0};
  std::atomic<bool> stop_{false};
  std::atomic<Clock::rep> ran_at_{0};
  std::thread thread_;
};

inline void append(std::vector<double>& to, const std::vector<double>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace ov::bench
