// Stand-in for the session loop: the phone is authenticated, the pairing (if any) counts as
// done, and the connection stays open until the phone closes it.
#include "server/frame_io.h"
#include "server/session.h"

namespace ov {

asio::awaitable<void> run_session(std::shared_ptr<Server> server, AuthenticatedPhone phone,
                                  TlsStream& stream) {
  (void)server;
  if (phone.pairing) {
    phone.pairing->set_paired();
    phone.pairing.reset();
  }
  FrameReader reader;
  for (;;) {
    auto frame = co_await read_frame(reader, stream);
    if (!frame)
      co_return;
  }
}

}  // namespace ov
