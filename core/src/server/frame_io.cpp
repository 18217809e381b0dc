/*
 * Writes JSON objects as compact frames and cancels whatever is waiting on a stream.
 */
#include "server/frame_io.h"

namespace ov {

asio::awaitable<Result<void, std::error_code>> write_json_frame(TlsStream& stream,
                                                                std::uint8_t type,
                                                                const nlohmann::json& object) {
  // This string lives in the coroutine's frame, so the span stays valid while the write is
  // suspended.
  std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  co_return co_await write_frame(
      stream, type, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void cancel_stream(TlsStream& stream) {
  // A cancel error is dropped, so callers never learn of one.
  std::error_code ignored;
  stream.lowest_layer().cancel(ignored);
}

}  // namespace ov
