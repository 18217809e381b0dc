// Where an authenticated connection goes next. The session loop implements `run_session`;
// until it exists, `session_stub.cpp` stands in for it.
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
