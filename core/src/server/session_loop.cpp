// The session task: from an authenticated phone to the end of its connection.
#include <openssl/ssl.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "async/expiry_timer.h"
#include "async/select.h"
#include "async/selector.h"
#include "async/watch.h"
#include "crypto/aes_gcm.h"
#include "crypto/constant_time.h"
#include "common/hex.h"
#include "crypto/random.h"
#include "frame/frame.h"
#include "frame/frame_reader.h"
#include "frame/frame_writer.h"
#include "frame/json_message.h"
#include "input/motion_sample.h"
#include "preset_mirror/mirror_state.h"
#include "server/bt_reports.h"
#include "server/capabilities.h"
#include "server/frame_io.h"
#include "server/link_probe.h"
#include "server/listener.h"
#include "server/preset_services.h"
#include "server/session.h"
#include "server/session_input.h"
#include "server/session_registry.h"

namespace ov {
namespace {

using asio::experimental::as_tuple;
using Clock = std::chrono::steady_clock;

// Frames over these limits are dropped without an answer; they do not end the session, and they
// still push the liveness deadline forward.
constexpr std::size_t max_report_bytes = 10;
constexpr std::size_t max_text_bytes = 4096;
constexpr std::size_t motion_frame_bytes = 13;
constexpr auto tls_close_limit = std::chrono::seconds(4);
constexpr std::string_view empty_object = "{}";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Compact, keys in byte order (nlohmann::json keeps its objects sorted); text that is not
// valid UTF-8 is replaced rather than thrown on.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

asio::awaitable<bool> send_text(TlsStream& stream, std::uint8_t type, std::string_view text) {
  auto sent = co_await send_frame(stream, type, bytes_of(text));
  co_return static_cast<bool>(sent);
}

asio::awaitable<bool> send_json(TlsStream& stream, std::uint8_t type, const nlohmann::json& value) {
  // send_text only borrows the text. The temporary string lives until the whole awaited expression
  // is done, so it covers the suspended write.
  co_return co_await send_text(stream, type, compact(value));
}

// The TLS close notification, then the end of the sending half, within 4 seconds. The peer's
// own close notification is not waited for.
asio::awaitable<void> close_stream(TlsStream& stream) {
  // OpenSSL then regards the peer's half as already closed, so the shutdown below is complete once
  // our own notification is written.
  SSL_set_shutdown(stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
  ExpiryTimer limit(co_await asio::this_coro::executor, Clock::now() + tls_close_limit,
                    [&stream] { cancel_stream(stream); });
  (void)co_await stream.async_shutdown(as_tuple(asio::use_awaitable));
  // The callback holds a reference to the stream, so the timer is not left armed once the shutdown
  // has returned.
  limit.cancel();
  std::error_code ignored;
  // An error here changes nothing: the connection is ending and the peer may already have dropped
  // it.
  stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

bool tokens_match(std::string_view a, std::string_view b) {
  // Different lengths are answered at once; with equal lengths the time taken does not tell how
  // many leading characters agree.
  return a.size() == b.size() && constant_time_equal(bytes_of(a), bytes_of(b));
}

bool mirror_os(std::string_view os) {
  return os == "android" || os == "ios";
}

// Counts the session tasks alive, so that an orderly exit can wait for their last frames.
class LiveSession {
 public:
  explicit LiveSession(Server& server) : server_(server) { ++server_.live_sessions; }
  ~LiveSession() { --server_.live_sessions; }
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

 private:
  // A plain reference is enough, because the shared_ptr parameter of run_session outlives that
  // coroutine's local variables.
  Server& server_;
};

// Unregisters the session however its task ends, also when the runtime drops the task at
// shutdown: a stale entry would keep the phone listed as connected and the update hold refused.
class Registration {
 public:
  explicit Registration(Server& server) : server_(server) {}
  ~Registration() {
    // On the ordinary paths run_session has already ended the session with its real reason. This
    // second call relies on end_session doing nothing more for an id that has ended; "quit" counts
    // only when the task was dropped midway.
    if (session_id_)
      end_session(server_, *session_id_, "quit");
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  void hold(std::uint64_t session_id) { session_id_ = session_id; }

 private:
  Server& server_;
  // Empty until the entry is in the registry, so a refused phone unregisters nothing.
  std::optional<std::uint64_t> session_id_;
};

// The last frame of a session that the desktop side closes: its type and the one pair of its JSON
// object, as in {"reason":"quit"}. Both pointers refer to string literals, so copies may be kept
// for any time.
struct CloseFrame {
  std::uint8_t type;
  const char* key;
  const char* reason;
};

// An absent kind and CloseKind::none both come out as "quit", so there is a frame to send for
// every signal. A revoked phone gets a refusal with the key "error", where the others get a
// goodbye with "reason".
CloseFrame close_frame(std::optional<CloseKind> kind) {
  switch (kind.value_or(CloseKind::quit)) {
    case CloseKind::taken_over:
      return {frame_type::goodbye, "reason", "taken_over"};
    case CloseKind::host_disconnected:
      return {frame_type::goodbye, "reason", "host_disconnected"};
    case CloseKind::revoked:
      return {frame_type::refusal, "error", "revoked"};
    default:
      return {frame_type::goodbye, "reason", "quit"};
  }
}

// A fresh key and sid; `key_message` gets the frame 20 object. None only when the cipher
// cannot be set up.
std::shared_ptr<const MotionChannel> make_motion_channel(const asio::ip::address& peer,
                                                         std::uint16_t udp_port,
                                                         nlohmann::json& key_message) {
  std::array<std::uint8_t, 32> key{};
  random_bytes(key);
  auto aes = Aes256Gcm::make(key);
  // `key_message` is left untouched on this path, so the caller must test the returned pointer
  // before it sends the message.
  if (!aes)
    return nullptr;
  // Filled while still mutable and returned as const, since the registry entry and the session
  // task share it from then on.
  auto channel = std::make_shared<MotionChannel>();
  channel->key = std::make_shared<const Aes256Gcm>(std::move(aes).value());
  random_bytes(channel->sid);
  channel->phone_ip = plain_address(peer);
  key_message = {{"key", to_hex(key)}, {"port", udp_port}, {"sid", to_hex(channel->sid)}};
  return channel;
}

}  // namespace

asio::awaitable<void> run_session(std::shared_ptr<Server> server, AuthenticatedPhone phone,
                                  TlsStream& stream) {
  // Declared first and so destroyed last: the count drops only after `registration` has removed
  // the session and the other locals are gone.
  LiveSession live(*server);
  const std::string phone_id = phone.phone.id;
  const auto& config = server->config();
  const bool has_hooks = config.hooks.has_value();

  // The preset mirror, for a phone app that keeps presets.
  std::optional<preset_mirror::NewMirror> mirror;
  // All three conditions are needed; without a mirror, both of its sources stay out of the loop
  // and its capability is reported as absent.
  if (phone.preset_mirror && mirror_os(phone.os) && server->preset_mirror)
    mirror.emplace(preset_mirror::new_mirror_state());

  // The motion channel and its key message.
  std::shared_ptr<const MotionChannel> motion;
  nlohmann::json motion_key;
  // Read once, so that the test for zero and the port written into the key message agree even if
  // the atomic changes in between.
  const std::uint16_t udp_port = server->udp_port.load();
  if (udp_port != 0 && phone.motion)
    motion = make_motion_channel(phone.peer.address(), udp_port, motion_key);

  // The close signal: the registry sets it, this task listens.
  auto [close_tx, close_rx] = make_watch<CloseKind>(CloseKind::none);

  // Checks and registration, in one lock with the take-over of an older session.
  Registration registration(*server);
  std::optional<std::string> refusal;
  std::uint64_t session_id = 0;
  std::shared_ptr<input::InputCounter> input_counter;
  {
    auto state = server->lock_state();
    // The phone was authenticated before this lock was taken. It may have been forgotten or paired
    // anew since, so its record is looked up again and the token compared with the one saved now.
    auto saved = find_phone(state->phones.phones(), phone_id);
    // The order decides which reason the phone hears: quitting hides everything else, and a phone
    // with an outdated token is told "revoked" even during an update.
    if (state->quitting) {
      refusal = "closed";
    } else if (!saved || !tokens_match(saved->token, phone.phone.token)) {
      refusal = "revoked";
    } else if (state->updating) {
      refusal = "busy";
    } else {
      // Ids only rise, which tells two sessions of one phone apart: with the counter at 6 this
      // session becomes 7, and a later take-over gets a higher number.
      session_id = ++state->id_counter;
      // Must come before insert_or_assign: the slot is keyed by phone, so after the insertion the
      // older session's close signal could no longer be reached through it.
      close_session(*server, state, phone_id, CloseKind::taken_over, "taken_over");
      SessionEntry entry;
      entry.phone_id = phone_id;
      entry.session_id = session_id;
      entry.motion = motion;
      input_counter = input::make_input_counter(session_id);
      entry.input_counter = input_counter;
      entry.close = std::move(close_tx);
      // Only the registry's part is moved out. `mirror` itself stays engaged, because the loop
      // reads its watch and operations and the capability list asks whether it has a value.
      if (mirror)
        entry.mirror.emplace(std::move(mirror->mirror));
      state->sessions.insert_or_assign(phone_id, std::move(entry));
      registration.hold(session_id);
    }
  }

  // A refusal registers nothing; the pairing, if any, stays "refused".
  if (refusal) {
    const nlohmann::json refused = {{"error", *refusal}};
    (void)co_await send_json(stream, frame_type::refusal, refused);
    phone.pairing.reset();
    co_return;
  }

  std::optional<LinkProbe> probe;
  if (server->link_probe)
    probe.emplace(Clock::now());

  // Welcome and motion key.
  std::vector<std::string> reported_caps =
      session_capabilities(*server, probe.has_value(), mirror.has_value(), motion != nullptr);
  nlohmann::json welcome = {{"host", server->host_id()},
                            {"name", server->computer_name()},
                            {"os", config.os},
                            {"version", config.version},
                            {"caps", reported_caps}};
  // The hook may be unset and may also return nothing; in both cases the key is left out of the
  // welcome rather than sent empty.
  if (has_hooks && config.hooks->bt_controller_address) {
    if (auto address = config.hooks->bt_controller_address())
      welcome["bt"] = *address;
  }
  if (config.bt_name && !config.bt_name->empty())
    welcome["bt_name"] = *config.bt_name;
  if (config.model && !config.model->empty())
    welcome["model"] = *config.model;
  // Written without the state lock, since the phone may be slow to read. The session is already
  // registered, so it can be closed or replaced during this wait.
  bool greeted = co_await send_json(stream, frame_type::welcome, welcome);
  if (greeted && motion)
    greeted = co_await send_json(stream, frame_type::motion_key, motion_key);
  if (!greeted) {
    // Ended here so that the reason is "write_failed"; left to the destructor of `registration`,
    // it would be "quit".
    end_session(*server, session_id, "write_failed");
    phone.pairing.reset();
    co_return;
  }

  // Ready: announced only while the slot still holds this session.
  {
    auto state = server->lock_state();
    auto it = state->sessions.find(phone_id);
    // The phone id alone is not enough: if session 7 was taken over by 8 during the welcome, the
    // slot exists but holds 8, and 7 must not mark it ready.
    if (it != state->sessions.end() && it->second.session_id == session_id) {
      it->second.ready = true;
      if (phone.pairing)
        phone.pairing->set_paired();
      if (!phone.just_paired)
        state->phones.note_phone_last_seen(phone_id, unix_now());
      // Published with the lock still held, so no close_session, which needs that lock, can fall
      // between marking the session ready and announcing it.
      server->publish(events::SessionStarted{phone_id, phone.phone.name, phone.os, phone.app,
                                             phone.aid, phone.preset_mirror, phone.motion,
                                             phone.just_paired, phone.auto_idle});
      // A phone that comes back while the settings window watches it is watched again.
      apply_last_watch(*state, it->second);
    } else {
      // Closed while its welcome was on the way (a quit, a take-over, a forgotten phone): the
      // phone was greeted and gets its goodbye below, so the session is announced and ended as
      // any other; a quit that flushes usage events counts on seeing both before this task ends.
      if (phone.pairing)
        phone.pairing->set_paired();
      // Derived from the same signal that the loop below acts on, so the event and the goodbye
      // frame name the same reason.
      const std::string reason = close_frame(close_rx.get()).reason;
      if (reason != "revoked")
        state->phones.note_phone_last_seen(phone_id, unix_now());
      server->publish(events::SessionStarted{phone_id, phone.phone.name, phone.os, phone.app,
                                             phone.aid, phone.preset_mirror, phone.motion,
                                             phone.just_paired, phone.auto_idle});
      server->publish(events::SessionEnded{phone_id, reason});
    }
  }
  // After the lock, so that SessionStarted comes before PairingResult "paired".
  phone.pairing.reset();

  auto executor = co_await asio::this_coro::executor;
  const auto liveness_period = server->options().session_liveness;
  std::ostream& diagnostics =
      server->options().diagnostics ? *server->options().diagnostics : std::cerr;
  Deadline liveness(executor, Clock::now() + liveness_period);
  // A deadline that has always passed: offering it to the selector makes the probe case ready at
  // once, and withholding it switches the case off.
  Deadline probe_now(executor, Clock::time_point::min());
  Ticker layout_ticker(executor, std::chrono::seconds(1));
  Ticker status_ticker(executor, std::chrono::seconds(1));
  FrameReader reader(FrameReader::Mode::read_ahead);
  // These three hold what the phone was last told. They start empty and change only after a
  // successful send, so each tick compares with what was really written.
  std::optional<std::string> last_layout;
  std::optional<nlohmann::json> last_value;
  std::optional<std::string> last_app_text;
  // Once a mirror source has closed it is no longer offered to the selector; otherwise it could be
  // ready on every wait and keep the loop spinning.
  bool watch_open = mirror.has_value();
  bool operations_open = mirror.has_value();

  std::optional<std::string> end_reason;
  std::optional<CloseKind> closed_by;
  bool close_signalled = false;

  // Declared after its sources: it cancels their waits before they go.
  Selector<8> wait;
  while (!end_reason && !close_signalled) {
    // The position of each argument is its event index, and the cases and std::get calls below
    // rely on it. A source that is off is passed as nullptr instead of being left out, so the
    // numbers do not shift.
    auto event = co_await wait.next(
        close_rx, liveness, probe && link_probe_frame_due(*probe) ? &probe_now : nullptr,
        has_hooks ? &layout_ticker : nullptr, status_ticker, watch_open ? &mirror->watch : nullptr,
        operations_open ? &mirror->operations : nullptr, FrameRead(reader, stream));

    switch (event.index()) {
      case 0: {  // the close signal
        auto& kind = std::get<0>(event);
        // Without a value, the sending side has gone without naming a kind; `closed_by` then stays
        // empty and the session closes as a quit.
        if (kind)
          closed_by = *kind;
        close_signalled = true;
        break;
      }
      case 1:  // liveness
        end_reason = "timeout";
        break;
      case 2: {  // link probe
        // `probe` has a value here, because the source is offered only with it. A frame for a
        // session that is no longer current is dropped, and the close signal ends the loop.
        auto bytes = next_link_probe_frame(*probe, Clock::now());
        if (bytes && is_session_current(*server, session_id)) {
          auto sent = co_await send_frame(stream, frame_type::link_probe, *bytes);
          if (!sent)
            end_reason = "write_failed";
        }
        break;
      }
      case 3: {  // layout tick
        auto code = config.hooks->current_layout ? config.hooks->current_layout() : std::nullopt;
        // A missing code sends nothing. The list of layouts is fetched only when there is
        // something to send, not on every tick.
        if (code && code != last_layout) {
          std::vector<std::string> layouts;
          if (config.hooks->list_layouts)
            layouts = config.hooks->list_layouts();
          const nlohmann::json message = {{"layout", *code}, {"layouts", layouts}};
          if (!co_await send_json(stream, frame_type::layouts, message)) {
            end_reason = "write_failed";
            break;
          }
          last_layout = code;
        }
        break;
      }
      case 4: {  // status tick
        // Asked again every second because capabilities can change during a session; only a
        // difference from the list last reported is sent.
        auto caps =
            session_capabilities(*server, probe.has_value(), mirror.has_value(), motion != nullptr);
        if (caps != reported_caps) {
          const nlohmann::json message = {{"caps", caps}};
          if (!co_await send_json(stream, frame_type::caps_changed, message)) {
            // The break leaves the whole switch, so the remaining steps of this tick do not write
            // to a stream that has just failed.
            end_reason = "write_failed";
            break;
          }
          reported_caps = std::move(caps);
        }
        // Characters of the phone's texts that this desktop's layout could not type as they
        // stand: {"by_code": entered by their code point, "untyped": not typed at all}.
        std::string by_code, not_typed;
        {
          // Taking and clearing under one lock reports each character once, and anything the input
          // thread adds afterwards waits for the next tick. The lock ends before the send, as a
          // mutex must not be held across a suspension.
          std::lock_guard lock(input_counter->shortfall_mutex);
          by_code = std::exchange(input_counter->typed_by_code, {});
          not_typed = std::exchange(input_counter->not_typed, {});
        }
        if (!by_code.empty() || !not_typed.empty()) {
          nlohmann::json message = nlohmann::json::object();
          if (!by_code.empty())
            message["by_code"] = by_code;
          if (!not_typed.empty())
            message["untyped"] = not_typed;
          if (!co_await send_json(stream, frame_type::text_shortfall, message)) {
            end_reason = "write_failed";
            break;
          }
        }
        std::optional<nlohmann::json> value;
        {
          // Copied out, so that the send below needs neither the lock nor the map entry.
          std::lock_guard lock(server->phone_maps().mutex);
          auto& values = server->phone_maps().values;
          if (auto it = values.find(phone_id); it != values.end())
            value = it->second;
        }
        // Removal is not reported: if the value A disappears and A comes back, `last_value` still
        // holds A and nothing is sent.
        if (value && value != last_value) {
          if (!co_await send_json(stream, frame_type::phone_value, *value)) {
            end_reason = "write_failed";
            break;
          }
          last_value = std::move(value);
        }
        std::optional<std::string> app_text;
        {
          std::lock_guard lock(server->app_text_mutex());
          app_text = server->app_text();
        }
        // Here absence does count: going from "x" to nothing sends the cleared frame. With no text
        // from the start, both sides are empty and nothing is sent.
        if (app_text != last_app_text) {
          bool sent = false;
          if (app_text) {
            const nlohmann::json message = {{"app", *app_text}};
            sent = co_await send_json(stream, frame_type::app_text_set, message);
          } else {
            sent = co_await send_text(stream, frame_type::app_text_cleared, empty_object);
          }
          if (!sent) {
            end_reason = "write_failed";
            break;
          }
          last_app_text = std::move(app_text);
        }
        break;
      }
      case 5: {  // the preset watch
        auto watch = std::move(std::get<5>(event));
        if (!watch) {
          watch_open = false;
          break;
        }
        // A message for a replaced or closed session is dropped without ending the loop here; the
        // close signal does that with the right reason.
        if (is_session_current(*server, session_id)) {
          if (!co_await send_text(stream, frame_type::preset,
                                  preset_mirror::watch_message(*watch))) {
            end_reason = "write_failed";
          }
        }
        break;
      }
      case 6: {  // a preset operation
        auto operation = std::move(std::get<6>(event));
        if (!operation) {
          // Only a closed channel switches this source off; after any other receive error the loop
          // goes on listening for later operations.
          if (operation.error().code == RecvCode::closed)
            operations_open = false;
          break;
        }
        if (is_session_current(*server, session_id)) {
          const nlohmann::json message = {{"operation", *operation}};
          if (!co_await send_json(stream, frame_type::preset, message))
            end_reason = "write_failed";
        }
        break;
      }
      case 7: {  // a phone frame
        auto read = std::move(std::get<7>(event));
        if (!read) {
          end_reason = "read_failed";
          break;
        }
        // Moved out of the event; `payload` refers into this local, so it stays valid across the
        // co_awaits in the cases below.
        Frame frame = std::move(read).value();
        const auto& payload = frame.payload;
        // Link probes and preset frames do not prove the phone alive: one that sends nothing else
        // still times out. Any other type moves the deadline, even an unknown one or one whose
        // payload is dropped below.
        if (frame.type != frame_type::link_probe && frame.type != frame_type::preset)
          liveness.expires_at(Clock::now() + liveness_period);
        bool input_ok = true;
        switch (frame.type) {
          case frame_type::hid_report:
            if (payload.size() <= max_report_bytes)
              input_ok = send_input(*server, session_id, input::HidReport{payload});
            break;
          case frame_type::text:
            if (has_hooks && payload.size() <= max_text_bytes) {
              std::string text = sanitize_text(
                  std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
              // A text made up only of removed control characters comes out empty and takes no
              // place in the input queue.
              if (!text.empty())
                input_ok = send_input(*server, session_id, input::Text{std::move(text)});
            }
            break;
          case frame_type::motion_sample:
            // Without a motion channel, or with any length but 13 bytes, the sample is dropped and
            // the session goes on.
            if (motion && payload.size() == motion_frame_bytes) {
              if (auto sample = input::read_frame_motion_sample(payload)) {
                input_ok = send_input(*server, session_id, input::Motion{true, {*sample}});
              }
            }
            break;
          case frame_type::ping: {
            // The payload goes back unchanged, so the phone can match the answer to its ping.
            auto sent = co_await send_frame(stream, frame_type::pong, payload);
            if (!sent)
              end_reason = "write_failed";
            break;
          }
          case frame_type::goodbye:
            // Only `end_reason` is set, so the phone gets no goodbye in return, just the TLS
            // close.
            end_reason = "phone_closed";
            break;
          case frame_type::select_layout: {
            if (!has_hooks)
              break;
            auto parsed = parse_json_message(payload);
            // Malformed requests leave by these breaks with `input_ok` still true, so they are
            // ignored and do not end the session as "input_busy".
            if (!parsed || !parsed->is_object())
              break;
            auto it = parsed->find("layout");
            if (it == parsed->end() || !it->is_string())
              break;
            input_ok = send_input(
                *server, session_id,
                input::SelectLayout{config.hooks->select_layout, it->get<std::string>()});
            // Forces the next layout tick to report the current layout even if it did not change,
            // so the phone learns the outcome of its request either way.
            last_layout.reset();
            break;
          }
          case frame_type::bt_report:
            handle_bt_report(*server, phone_id, session_id, payload);
            break;
          case frame_type::bt_wake:
            handle_bt_wake(*server, phone_id, session_id);
            break;
          case frame_type::link_probe:
            // An answer is of use only if this session probes; otherwise it is ignored.
            if (probe && is_session_current(*server, session_id))
              on_link_probe(*probe, payload, Clock::now(), diagnostics);
            break;
          case frame_type::preset:
            co_await receive_preset_frame(*server, phone_id, session_id, payload);
            break;
          default:
            break;
        }
        // A reason already set by this frame is kept, so a failed queueing does not replace it.
        if (!input_ok && !end_reason)
          end_reason = "input_busy";
        break;
      }
    }
  }

  // The frame read still pending writes into `reader`; nothing may read the stream alongside
  // the close below.
  co_await wait.cancel();

  // Only a close from the desktop side is explained to the phone. After a timeout, a failed read
  // or write, or the phone's own goodbye, no last frame is sent.
  if (close_signalled) {
    auto last = close_frame(closed_by);
    const nlohmann::json message = {{last.key, last.reason}};
    (void)co_await send_json(stream, last.type, message);
    // Comes after the last frame but before close_stream, so the registry does not wait out the up
    // to 4 seconds that the TLS close may take.
    end_session(*server, session_id, last.reason);
  } else {
    // The loop ends only with a close signal or an end reason, so without the signal this value is
    // set.
    end_session(*server, session_id, *end_reason);
  }
  co_await close_stream(stream);
}

}  // namespace ov
