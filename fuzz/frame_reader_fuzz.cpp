// The frame reader over a byte stream that arrives in pieces of any size, as TLS records and
// socket reads cut it. The first input byte seeds the piece sizes and picks exact reads or read-ahead;
// the rest is the stream.
//
// Every frame handed out must be exactly the bytes it was read from (re-encoding it gives them
// back), and a stream that ends inside or before a frame must end in "unexpected end", for good.
#include <algorithm>
#include <cstring>

#include "frame/frame_reader.h"
#include "frame/frame_writer.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  std::uint32_t seed = data[0];
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  auto next_piece = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return std::size_t{1} + (seed >> 16) % 300;
  };

  // Odd seeds read ahead, as a session's reader does.
  const bool ahead = (seed & 1) != 0;
  ov::FrameReader reader(ahead ? ov::FrameReader::Mode::read_ahead : ov::FrameReader::Mode::exact);
  std::size_t at = 0;     // stream bytes delivered to the reader
  std::size_t taken = 0;  // stream bytes handed out as frames
  for (;;) {
    while (reader.ready()) {
      FUZZ_CHECK(reader.next_buffer().size() == 0);
      auto frame = reader.take();
      FUZZ_CHECK(frame.ok());
      const std::vector<std::uint8_t> again = ov::encode_frame(frame->type, frame->payload);
      FUZZ_CHECK(taken + again.size() <= at);
      FUZZ_CHECK(std::equal(again.begin(), again.end(), stream.begin() + taken));
      taken += again.size();
      if (!ahead)
        FUZZ_CHECK(reader.header_bytes() == 0 && reader.payload_bytes() == 0);
    }
    if (at == stream.size())
      break;
    asio::mutable_buffer buffer = reader.next_buffer();
    FUZZ_CHECK(buffer.size() > 0);
    const std::size_t n = std::min({buffer.size(), stream.size() - at, next_piece()});
    std::memcpy(buffer.data(), stream.data() + at, n);
    reader.commit(n);
    at += n;
    FUZZ_CHECK(reader.header_bytes() <= ov::frame_header_size);
  }

  // The stream ends here, before or inside a frame.
  FUZZ_CHECK(!reader.ready());
  reader.fail(asio::error::eof);
  FUZZ_CHECK(reader.ready());
  for (int i = 0; i < 2; ++i) {
    auto end = reader.take();
    FUZZ_CHECK(!end.ok());
    FUZZ_CHECK(end.error() == ov::FrameErrc::unexpected_end);
  }
  return 0;
}
