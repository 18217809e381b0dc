// What the program does with the RemoteDesktop portal's session beyond posting: where its
// restore token is kept, and closing it at quit. No GLib here: the program sees the session
// through this while the session itself may live in a module loaded at run time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ov::portal {

// Where the restore token of a portal of version 2 or more is kept between runs.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::optional<std::string> load() = 0;
  virtual void save(const std::string& token) = 0;
  virtual void clear() = 0;
};

class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // Where the restore token is kept; before the first start. Null: not kept.
  virtual void set_token_store(TokenStore* store) = 0;
  // At quit: waits (at most `limit`) until the queued events went out and had their time to
  // arrive, then closes the session and returns once the portal has the Close.
  virtual void close_and_wait(std::chrono::milliseconds limit) = 0;
};

}  // namespace ov::portal
