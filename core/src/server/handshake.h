// The handshake on a new TLS connection: the hello, then one of three roads chosen by the
// phone's second frame: a saved phone's proof (3), a QR proof (7), or a confirmation code
// (8, 9, 10). Every frame read but the wait for the user's answer is bounded by the
// connection's deadline.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "common/result.h"
#include "frame/frame.h"
#include "server/admission.h"
#include "server/authenticated_phone.h"
#include "server/server.h"
#include "tls/tls_stream.h"

namespace ov {

inline constexpr std::uint64_t protocol_version = 3;

struct HandshakeOutcome {
  Phone phone;
  bool just_paired = false;
};

// The outcome, or a refusal code. Fills `facts` from the hello and `pairing` once a pairing is
// committed.
asio::awaitable<Result<HandshakeOutcome>> handshake(std::shared_ptr<Server> server,
                                                    TlsStream& stream,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    PendingGuard& pending, asio::ip::address peer,
                                                    HelloFacts& facts,
                                                    std::optional<PairingGuard>& pairing);

// Sends the token of a new pairing and saves the phone; "protocol" when either fails.
asio::awaitable<Result<HandshakeOutcome>> issue_token(std::shared_ptr<Server> server,
                                                      TlsStream& stream, std::string phone_id,
                                                      std::string name, std::string model,
                                                      asio::ip::address peer);

}  // namespace ov
