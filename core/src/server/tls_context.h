// The TLS server configuration built from the identity: TLS 1.2 and 1.3, the library's default
// suites and groups, one self-signed certificate, no client certificates.
#pragma once

#include <memory>

#include <asio/ssl/context.hpp>

#include "common/result.h"
#include "server/identity.h"

namespace ov {

[[nodiscard]] Result<std::shared_ptr<asio::ssl::context>> make_tls_server_context(
    const Identity& identity);

}  // namespace ov
