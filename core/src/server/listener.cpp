#include "server/listener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "common/descriptors.h"
#include "input/motion_sample.h"
#include "server/admission.h"
#include "server/discovery.h"
#include "server/motion_datagram.h"
#include "server/pairing_ops.h"

namespace ov {
namespace {

using asio::experimental::as_tuple;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t udp_buffer_size = 512;

asio::awaitable<void> pause(std::chrono::milliseconds length) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  co_await timer.async_wait(as_tuple(asio::use_awaitable));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server,
                                  asio::ip::tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted)
      co_return;
    if (ec) {
      co_await pause(std::chrono::milliseconds(100));
      continue;
    }
    // Asio accepts without close-on-exec.
    (void)set_close_on_exec(socket.native_handle());
    asio::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    if (peer_error)
      continue;
    auto registration = register_pending(*server, socket, peer.address());
    // Each connection on its own strand: its races (select, parallel groups) need an executor
    // that never runs two of its handlers at once, also when the runtime has several threads.
    asio::co_spawn(asio::make_strand(acceptor.get_executor()),
                   serve_connection(server, registration.key, std::move(registration.evicted),
                                    std::move(socket), peer),
                   asio::detached);
  }
}

asio::awaitable<void> udp_loop(std::shared_ptr<Server> server, asio::ip::udp::socket& socket) {
  std::vector<std::uint8_t> buffer(udp_buffer_size);
  std::vector<std::uint8_t> answer;
  for (;;) {
    asio::ip::udp::endpoint sender;
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), sender,
                                                      as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted)
      co_return;
    if (ec) {
      if (ec != asio::error::connection_refused && ec != asio::error::connection_reset &&
          ec != asio::error::interrupted) {
        co_await pause(std::chrono::milliseconds(20));
      }
      continue;
    }
    answer.clear();
    handle_datagram(*server, std::span(buffer).first(n), sender, answer);
    if (!answer.empty()) {
      (void)co_await socket.async_send_to(asio::buffer(answer), sender,
                                          as_tuple(asio::use_awaitable));
    }
  }
}

// Clears the listening flag however the run ends, including the task being destroyed.
struct ListeningMark {
  std::shared_ptr<Server> server;
  ~ListeningMark() {
    server->listening = false;
    server->publish(events::ListenerChanged{});
  }
};

}  // namespace

asio::ip::address plain_address(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

namespace {

// The session a motion datagram names, if its length is valid and it comes from the session's
// phone.
struct MotionTarget {
  std::shared_ptr<const MotionChannel> channel;
  std::shared_ptr<input::InputCounter> counter;
};

std::optional<MotionTarget> find_motion_target(Server& server,
                                               std::span<const std::uint8_t> datagram,
                                               const asio::ip::address& sender) {
  if (!is_motion_datagram_length(datagram.size()))
    return std::nullopt;
  MotionSid sid = motion_datagram_sid(datagram);
  MotionTarget target;
  {
    auto state = server.lock_state();
    for (const auto& [phone_id, entry] : state->sessions) {
      if (entry.motion && entry.motion->sid == sid) {
        target = {entry.motion, entry.input_counter};
        break;
      }
    }
  }
  if (!target.channel || !target.counter)
    return std::nullopt;
  // The channel keeps its address plain already.
  if (plain_address(sender) != target.channel->phone_ip)
    return std::nullopt;
  return target;
}

std::optional<CheckedMotion> open_motion(MotionTarget target,
                                         std::span<const std::uint8_t> datagram) {
  auto opened = open_motion_datagram(datagram, *target.channel->key);
  if (!opened)
    return std::nullopt;
  auto samples = input::read_motion_samples(opened->sequence, opened->plaintext());
  if (samples.empty())
    return std::nullopt;
  return CheckedMotion{std::move(target.counter), std::move(samples)};
}

}  // namespace

std::optional<CheckedMotion> check_motion_datagram(Server& server,
                                                   std::span<const std::uint8_t> datagram,
                                                   const asio::ip::address& sender) {
  auto target = find_motion_target(server, datagram, sender);
  if (!target)
    return std::nullopt;
  return open_motion(std::move(*target), datagram);
}

bool handle_motion_datagram(Server& server, std::span<const std::uint8_t> datagram,
                            const asio::ip::address& sender) {
  auto target = find_motion_target(server, datagram, sender);
  if (!target)
    return false;
  // A session without room for more motion would drop the datagram after opening it. A phone
  // that sends faster than its input is posted has it dropped before, for the price of a look
  // at a count instead of a decryption, so that the flood costs the UDP service least.
  if (target->counter->in_flight.load(std::memory_order_relaxed) >= input::kUdpMotionLimit)
    return false;
  auto checked = open_motion(std::move(*target), datagram);
  if (!checked)
    return false;
  auto sent = server.input().send_session_input(std::move(checked->counter),
                                                input::Motion{false, std::move(checked->samples)},
                                                input::kUdpMotionLimit);
  return sent == input::SendResult::sent;
}

void handle_datagram(Server& server, std::span<const std::uint8_t> datagram,
                     const asio::ip::udp::endpoint& sender, std::vector<std::uint8_t>& answer) {
  if (datagram.size() < 4)
    return;
  if (has_motion_magic(datagram)) {
    (void)handle_motion_datagram(server, datagram, sender.address());
    return;
  }
  if (!is_discovery_request(datagram) || !server.discovery_enabled)
    return;
  bool open = false;
  {
    auto state = server.lock_state();
    open = state->pairing.is_open(server.now());
  }
  DiscoveryFacts facts{server.host_id(), server.config().platform, server.tcp_port.load(), open,
                       open ? server.computer_name() : std::string()};
  std::string text = discovery_answer(facts);
  answer.assign(text.begin(), text.end());
}

// Room for connections the kernel has completed and the accept loop has not taken yet. While
// strangers flood the port a full queue drops a saved phone's SYN, and the phone's retry comes
// only a second later.
constexpr int kAcceptBacklog = 1024;

asio::awaitable<void> run_listener_once(std::shared_ptr<Server> server) {
  auto executor = co_await asio::this_coro::executor;
  const auto& options = server->options();
  asio::error_code ec;

  asio::ip::udp::socket udp(executor);
  asio::ip::udp::endpoint udp_endpoint(options.bind_address, server->config().udp_port);
  if (udp.open(udp_endpoint.protocol(), ec) || !set_close_on_exec(udp.native_handle()) ||
      udp.bind(udp_endpoint, ec))
    co_return;

  asio::ip::tcp::acceptor acceptor(executor);
  asio::ip::tcp::endpoint tcp_endpoint(options.bind_address, server->config().tcp_port);
  if (acceptor.open(tcp_endpoint.protocol(), ec) || !set_close_on_exec(acceptor.native_handle()) ||
      acceptor.set_option(asio::socket_base::reuse_address(true), ec) ||
      acceptor.bind(tcp_endpoint, ec) || acceptor.listen(kAcceptBacklog, ec)) {
    co_return;
  }

  auto local = udp.local_endpoint(ec);
  server->udp_port = ec ? 0 : local.port();
  auto tcp_local = acceptor.local_endpoint(ec);
  server->tcp_port = ec ? server->config().tcp_port : tcp_local.port();
  server->listening = true;
  server->publish(events::ListenerChanged{});
  ListeningMark mark{server};

  co_await (accept_loop(server, acceptor) && udp_loop(server, udp));
}

asio::awaitable<void> run_server(std::shared_ptr<Server> server, std::function<void()> on_stopped) {
  for (;;) {
    co_await run_listener_once(server);
    close_pairing_window(*server);
    if (on_stopped)
      on_stopped();
    co_await pause(server->options().listener_retry);
  }
}

}  // namespace ov
