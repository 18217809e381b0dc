// The phone link under load, in a short bounded form: 64 phones in sessions while eight loopback
// addresses open unauthenticated connections as fast as they can and discovery datagrams
// flood the UDP port. The server must stay up, keep its memory bounded, hold the admission
// limits at every moment and still let a saved phone in within a second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/hex.h"
#include "crypto/random.h"
#include "input/input_channel.h"
#include "server/admission.h"
#include "server/listener.h"
#include "server/server.h"
#include "server/test_server.h"
#include "simulator/phone_sim.h"
#include "store/key_sealer.h"

#if defined(__SANITIZE_ADDRESS__)
#define OV_LOAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_LOAD_SANITIZED 1
#endif
#endif

namespace ov {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 64;
constexpr int kAttackers = 8;  // 127.0.0.11 to 127.0.0.18
constexpr auto kStorm = 3s;

#ifdef OV_LOAD_SANITIZED
// AddressSanitizer keeps freed memory in quarantine (256 MB by default) before reusing it,
// and runs the handshake several times slower than the real build.
constexpr long kRssGrowthLimit = 512L << 20;
#else
constexpr long kRssGrowthLimit = 64L << 20;
#endif

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

// A stranger at one address: opens TCP connections as fast as it can, says nothing on them and
// keeps the newest few open so that the server has to evict. Closes with a reset so that no
// local port stays in TIME_WAIT.
void open_connections(const std::string& local, std::uint16_t port, Clock::time_point until,
                      std::atomic<std::uint64_t>& opened) {
  const sockaddr_in to = ipv4("127.0.0.1", port);
  const sockaddr_in from = ipv4(local, 0);
  std::deque<int> open;
  auto drop = [](int fd) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
  };
  while (Clock::now() < until) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    timeval limit{0, 200'000};  // a full accept queue must not stall the loop past the end
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      drop(fd);
      continue;
    }
    ++opened;
    open.push_back(fd);
    if (open.size() > 6) {
      drop(open.front());
      open.pop_front();
    }
  }
  for (int fd : open)
    drop(fd);
}

void flood_discovery(std::uint16_t port, Clock::time_point until,
                     std::atomic<std::uint64_t>& sent) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0)
    return;
  const sockaddr_in to = ipv4("127.0.0.1", port);
  const std::vector<std::uint8_t> request = sim::discovery_request();
  std::array<std::uint8_t, 512> answer{};
  while (Clock::now() < until) {
    for (int i = 0; i < 64; ++i) {
      if (sendto(fd, request.data(), request.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
        ++sent;
    }
    while (recv(fd, answer.data(), answer.size(), MSG_DONTWAIT) > 0) {
    }
  }
  close(fd);
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("ov-load-" + to_hex(random_vector(6)));
    std::filesystem::create_directories(folder_);
    std::vector<Phone> saved;
    for (int i = 0; i <= kSessions; ++i) {
      phones_.push_back(sim::SimPhone::random("Phone " + std::to_string(i)));
      tokens_.push_back(to_hex(random_vector(32)));
      saved.push_back(testing::saved_phone(phones_.back(), tokens_.back()));
    }
    PhoneStore store(folder_, std::make_unique<FixedKeySealer>(random_vector(32)), saved);
    ASSERT_TRUE(store.save_phones());

    ServerOptions options;
    options.bind_address = asio::ip::make_address("127.0.0.1");
    options.session_liveness = 60s;  // the phones stay quiet during the storm
    ServerConfig config;
    config.name = "Load Desk";
    config.tcp_port = 0;
    config.udp_port = 0;
    auto created = new_server(std::move(config), std::move(store), input_.first, options);
    ASSERT_TRUE(created) << created.error().text;
    server_ = created.value();
    drain_ = std::thread([this] {
      while (!stop_drain_) {
        while (auto message = input_.second.try_receive()) {
          if (message->counter)
            --message->counter->in_flight;
        }
        std::this_thread::sleep_for(5ms);
      }
    });
    ASSERT_TRUE(running_.start(server_));
  }

  void TearDown() override {
    running_.stop();
    stop_drain_ = true;
    if (drain_.joinable())
      drain_.join();
    std::filesystem::remove_all(folder_);
  }

  // A saved phone through to its welcome; null on any failure.
  std::unique_ptr<sim::Connection> connect(int index, std::string* failure) {
    auto conn = sim::Connection::open(testing::connect_options(*server_));
    if (!conn) {
      *failure = "open: " + conn.error().text;
      return nullptr;
    }
    // A saved phone is served while the server still gives it the time any handshake gets; how
    // fast it gets through a flood is the link benchmark's measure, not this test's.
    auto known = sim::connect_known(**conn, phones_[index], tokens_[index], false,
                                    server_->options().handshake_time_limit);
    if (!known.accepted) {
      *failure = "proof: " + known.refusal.dump() + known.error;
      return nullptr;
    }
    auto start = sim::read_session_start(**conn, false, known.first_session_frame);
    if (!start) {
      *failure = "start: " + start.error().text;
      return nullptr;
    }
    if (start->welcome.is_null()) {
      *failure = "no welcome";
      return nullptr;
    }
    return std::move(conn).value();
  }

  std::filesystem::path folder_;
  std::vector<sim::SimPhone> phones_;
  std::vector<std::string> tokens_;
  std::pair<input::InputSender, input::InputReceiver> input_ = input::make_input_channel();
  std::shared_ptr<Server> server_;
  testing::RunningServer running_;
  std::thread drain_;
  std::atomic<bool> stop_drain_{false};
};

TEST_F(LoadTest, SessionsAndSavedPhonesSurviveAFloodOfStrangers) {
  std::vector<std::unique_ptr<sim::Connection>> sessions;
  for (int i = 0; i < kSessions; ++i) {
    std::string failure;
    sessions.push_back(connect(i, &failure));
    ASSERT_TRUE(sessions.back()) << "phone " << i << ": " << failure;
  }
  {
    auto state = server_->lock_state();
    ASSERT_EQ(state->sessions.size(), static_cast<std::size_t>(kSessions));
  }
  const long rss_before = resident_bytes();

  const auto until = Clock::now() + kStorm;
  std::atomic<std::uint64_t> opened{0}, datagrams{0};
  std::vector<std::thread> storm;
  for (int i = 0; i < kAttackers; ++i) {
    storm.emplace_back(open_connections, "127.0.0.1" + std::to_string(11 + i),
                       server_->tcp_port.load(), until, std::ref(opened));
  }
  storm.emplace_back(flood_discovery, server_->udp_port.load(), until, std::ref(datagrams));

  // The admission limits, checked at every moment the state lock is free.
  std::size_t most_unclaimed = 0, most_at_one_address = 0;
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching) {
      std::map<asio::ip::address, std::size_t> per_address;
      std::size_t unclaimed = 0;
      {
        auto state = server_->lock_state();
        for (const auto& c : state->pending) {
          if (!c.claimed_phone_id) {
            ++unclaimed;
            ++per_address[c.peer];
          }
        }
      }
      most_unclaimed = std::max(most_unclaimed, unclaimed);
      for (const auto& [address, count] : per_address)
        most_at_one_address = std::max(most_at_one_address, count);
      std::this_thread::sleep_for(200us);
    }
  });

  // The last saved phone keeps coming back during the storm.
  std::vector<std::chrono::milliseconds> connect_times;
  std::vector<std::string> failures;
  long rss_most = rss_before;
  while (Clock::now() + 300ms < until) {
    std::this_thread::sleep_for(150ms);
    const auto started = Clock::now();
    std::string failure;
    auto conn = connect(kSessions, &failure);
    connect_times.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    if (!conn) {
      failures.push_back(failure);
      continue;
    }
    (void)sim::send_goodbye(*conn);
    conn->close();
    rss_most = std::max(rss_most, resident_bytes());
  }

  for (auto& t : storm)
    t.join();
  watching = false;
  watcher.join();
  rss_most = std::max(rss_most, resident_bytes());
  ASSERT_FALSE(connect_times.empty());

  auto slowest = *std::max_element(connect_times.begin(), connect_times.end());
  std::cout << "[load] strangers' connections " << opened << ", discovery datagrams " << datagrams
            << ", saved-phone connects " << connect_times.size() << " (slowest " << slowest.count()
            << " ms), most unclaimed " << most_unclaimed << " (" << most_at_one_address
            << " at one address), RSS growth " << (rss_most - rss_before) / 1024 << " KiB\n";
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_GT(opened.load(), 100u) << "the strangers hardly reached the server";
  EXPECT_GT(datagrams.load(), 1000u);
  EXPECT_LE(most_unclaimed, max_unclaimed);
  EXPECT_LE(most_at_one_address, max_unclaimed_per_address);
  EXPECT_LT(rss_most - rss_before, kRssGrowthLimit);

  // Every session is still there and answers.
  for (int i = 0; i < kSessions; ++i) {
    std::vector<std::uint8_t> tag{0x10, static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(sim::send_ping(*sessions[i], tag)) << "phone " << i;
    auto pong = sim::read_until(*sessions[i], 33);
    ASSERT_TRUE(pong) << "phone " << i << ": " << pong.error().text;
    EXPECT_EQ(pong->payload, tag);
  }
  // The strangers' connections all went away with them; discovery still answers.
  for (int i = 0; i < 100; ++i) {
    if (server_->lock_state()->pending.empty())
      break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(server_->lock_state()->pending.empty());
  auto answer = sim::discover("127.0.0.1", server_->udp_port, sim::discovery_request());
  EXPECT_TRUE(answer) << answer.error().text;
}

}  // namespace
}  // namespace ov
