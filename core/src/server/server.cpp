/*
 * Assembles the shared server and carries its events and its advertised name. new_server runs the
 * steps that can fail first and hands their results to the constructor in one Fields value.
 * Pairing notes and name changes both leave through publish. The name has its own lock, apart from
 * the state lock.
 */
#include "server/server.h"

#include "common/hex.h"
#include "server/identity.h"
#include "server/text.h"
#include "server/tls_context.h"

namespace ov {

// Members are initialised in the order the class declares them, whatever the order here. name_
// reads config_ because parts.config has been moved from by then.
Server::Server(Fields parts)
    : input_(std::move(parts.input)),
      config_(std::move(parts.config)),
      options_(std::move(parts.options)),
      host_id_(std::move(parts.host_id)),
      fingerprint_hex_(to_hex(parts.fingerprint)),
      tls_(std::move(parts.tls)),
      events_(server_event_capacity),
      name_(config_.name),
      fingerprint_(parts.fingerprint),
      state_(std::move(parts.phones)) {
  // Saves of "phones.bin" happen while the state lock is held; their writes must not.
  state_.phones.save_in_background();
}

void Server::publish(ServerEvent event) const {
  events_.send(std::move(event));
}

BroadcastReceiver<ServerEvent> Server::subscribe_events() const {
  return events_.subscribe();
}

std::uint64_t Server::events_published() const {
  return events_.sent();
}

PairingSink Server::pairing_sink() const {
  // The sink keeps a bare pointer, so it must not outlive the server. std::visit needs an overload
  // for each note type, so a new one does not compile until it is handled here.
  return [this](PairingNote note) {
    struct {
      const Server* server;
      void operator()(PairingOpenedNote) { server->publish(events::PairingOpened{}); }
      void operator()(PairingChangedNote) { server->publish(events::Changed{}); }
      void operator()(PairingResultNote r) {
        server->publish(events::PairingResult{std::move(r.result), std::move(r.method)});
      }
      void operator()(SasWithdrawnNote w) { server->publish(events::SasWithdrawn{w.request_id}); }
    } visitor{this};
    std::visit(visitor, std::move(note));
  };
}

std::string Server::computer_name() const {
  std::shared_lock lock(name_mutex_);
  return name_;
}

std::string clean_computer_name(std::string_view name, std::string_view fallback) {
  // The cut to 64 comes before the trim, and a name of spaces alone falls back.
  std::string cleaned = trim_white_space(without_controls(name, 64));
  return cleaned.empty() ? std::string(fallback) : cleaned;
}

std::string Server::set_computer_name(std::string_view name) {
  std::string chosen = clean_computer_name(name, config_.name);
  {
    // The name is in place before `Changed` goes out, so a receiver that reads it then gets the
    // new one.
    std::unique_lock lock(name_mutex_);
    name_ = chosen;
  }
  publish(events::Changed{});
  return chosen;
}

Result<std::shared_ptr<Server>> new_server(ServerConfig config, PhoneStore phones,
                                           input::InputSender input, ServerOptions options) {
  // Needs the folder and sealer of `phones`, so it runs before `phones` is moved into `parts`.
  auto identity = load_or_create_identity(phones.folder(), phones.sealer());
  if (!identity)
    return identity.error();
  auto tls = make_tls_server_context(identity.value());
  if (!tls)
    return tls.error();
  Server::Fields parts{std::move(input),
                      std::move(config),
                      std::move(options),
                      identity->host_id,
                      certificate_fingerprint(identity.value()),
                      std::move(tls).value(),
                      std::move(phones)};
  return std::make_shared<Server>(std::move(parts));
}

}  // namespace ov
