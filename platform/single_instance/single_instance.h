// One running copy per user: the first launch listens on a Unix socket in the user's runtime
// folder; a later launch hands its arguments and working folder to it and ends.
//
// The socket lies in $XDG_RUNTIME_DIR when that is a private folder of the user (owned by them,
// no access for others), else in "$HOME/.cache/app.orvanel.desktop.instance", a folder of its
// own that holds nothing else (made 0700, closed to others again when something opened it, and
// refused when it is a link or another user's): a folder others may enter would let another
// user plant the socket first, or listen on it and receive a launch's working folder and
// arguments. Both ends check the other's uid (SO_PEERCRED): the listening copy admits only peers of its own uid,
// and a later launch hands nothing to a listener of another user.
//
// The listening copy never waits for a peer's bytes: a hand-over is read as it arrives, so a
// connection that stays silent cannot hold the caller's loop, and when the hand-overs still
// arriving fill the table, the one heard from longest ago makes room, so connections that stay
// silent, or send a byte and stall, cannot turn a real launch away.
//
// A later launch waits a bounded time (`answer_time`) for each step: the lock beside the socket,
// the connection, the acknowledgement. A copy that does not answer within it (stopped with
// SIGSTOP, hung) makes the launch fail with a text that says so; it does not start a second
// copy, which would contend with the first for the socket, the link's ports and the phones as
// soon as that one runs again.
//
// Wire form of a hand-over: the working folder, then each argument, each ended by a NUL byte;
// the sender closes its writing side and waits for the one-byte acknowledgement.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ov {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

struct SingleInstanceOptions {
  std::string name = "app.orvanel.desktop";  // the socket is "<folder>/<name>.sock"
  // The folder for the socket; empty: the runtime folder as above.
  std::string folder;
  // The uid of the process at the other end of a connected socket (on the listening side the
  // connecting launch, on the launching side the listening copy); the default reads
  // SO_PEERCRED. A seam for tests.
  std::function<std::optional<uid_t>(int fd)> peer_uid;
  // How long a later launch waits for each step of a hand-over (see above).
  std::chrono::milliseconds answer_time = std::chrono::seconds(5);
};

class SingleInstance {
 public:
  // Either this process is now the first copy (`primary` holds the listener), or a running copy
  // took the arguments (`handed_over`), or neither worked (an error).
  struct Outcome {
    std::unique_ptr<SingleInstance> primary;
    bool handed_over = false;
  };
  static Result<Outcome> acquire(SingleInstanceOptions options, const std::vector<std::string>& args,
                                 const std::string& cwd);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Readable whenever a connection waits or a peer sent something (an epoll set of the
  // listening socket and the hand-overs still arriving), for the caller's event loop.
  int fd() const { return poll_fd_; }
  const std::string& path() const { return path_; }

  // Takes the waiting connections and reads what their peers sent so far, without waiting:
  // the launches whose hand-over is complete. A peer of another user, one that sent something
  // that is not a hand-over, and one still incomplete a second after it connected are dropped,
  // as is the peer heard from longest ago when a new one finds the table full.
  std::vector<SecondLaunch> serve();

 private:
  struct Peer;
  SingleInstance(int listen_fd, int poll_fd, std::string path, SingleInstanceOptions options);
  void accept_waiting();
  bool drop_longest_silent();
  void drop(std::size_t index);

  int listen_fd_ = -1;
  int poll_fd_ = -1;
  std::string path_;
  SingleInstanceOptions options_;
  std::vector<Peer> peers_;
};

// The folder the socket goes into, made when needed (see above).
Result<std::string> runtime_folder();

}  // namespace ov
