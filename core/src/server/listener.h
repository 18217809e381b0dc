// The listener: the TLS port and the UDP port (discovery answers and motion datagrams), served
// together by one task that starts a new run after every stop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "input/motion_sample.h"
#include "server/server.h"

namespace ov {

// Forever: one run of the listener; then the pairing window is closed, `on_stopped` runs (the
// shell tells the pages "changed"), and after the retry pause the next run starts.
asio::awaitable<void> run_server(std::shared_ptr<Server> server, std::function<void()> on_stopped);

// One run: binds both sockets, marks the server as listening and serves until cancelled.
// Returns at once when a socket cannot be bound.
asio::awaitable<void> run_listener_once(std::shared_ptr<Server> server);

// The answer to one UDP datagram, if any (discovery only; motion goes to the input channel).
void handle_datagram(Server& server, std::span<const std::uint8_t> datagram,
                     const asio::ip::udp::endpoint& sender, std::vector<std::uint8_t>& answer);

// A motion datagram that passed every check: its session and its samples, oldest first.
struct CheckedMotion {
  std::shared_ptr<input::InputCounter> counter;
  input::MotionSamples samples;
};

// Finds the datagram's session, checks the sender and decrypts; none when it is to be dropped.
[[nodiscard]] std::optional<CheckedMotion> check_motion_datagram(
    Server& server, std::span<const std::uint8_t> datagram, const asio::ip::address& sender);

// Checks, decrypts and delivers a motion datagram; false when it was dropped (a session with
// no room for more motion has it dropped before it is decrypted).
bool handle_motion_datagram(Server& server, std::span<const std::uint8_t> datagram,
                            const asio::ip::address& sender);

// An IPv4-mapped IPv6 address as the IPv4 address; others unchanged.
[[nodiscard]] asio::ip::address plain_address(const asio::ip::address& address);

}  // namespace ov
