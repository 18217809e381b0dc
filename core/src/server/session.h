// Where an authenticated connection goes next: the session loop (session_loop.cpp) implements
// `run_session`.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "server/authenticated_phone.h"
#include "server/server.h"
#include "tls/tls_stream.h"

namespace ov {

// Runs inside the connection's task until the session is over; never fails towards its caller.
asio::awaitable<void> run_session(std::shared_ptr<Server> server, AuthenticatedPhone phone,
                                  TlsStream& stream);

}  // namespace ov
