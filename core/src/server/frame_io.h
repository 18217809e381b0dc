// JSON frames the phone link writes: compact, keys in byte order.
#pragma once

#include <cstdint>
#include <system_error>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "frame/frame_reader.h"
#include "frame/frame_writer.h"
#include "frame/json_message.h"
#include "tls/tls_stream.h"

namespace ov {

asio::awaitable<Result<void, std::error_code>> write_json_frame(TlsStream& stream,
                                                                std::uint8_t type,
                                                                const nlohmann::json& object);

// Stops every operation waiting on the stream (they end with operation_aborted). Only from the
// stream's strand.
void cancel_stream(TlsStream& stream);

}  // namespace ov
