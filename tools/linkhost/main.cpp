// orvanel-linkhost: the phone link alone, for manual trials, end-to-end tests and benchmarks.
//
//   orvanel-linkhost [--data DIR] [--keychain DIR] [--tcp-port N] [--udp-port N] [--name NAME]
//                    [--input auto|recording] [--stamp-stages yes|no]
//
// Phone input goes to this machine's input backend: with --input auto (the default) the
// RemoteDesktop portal in a Wayland session that offers it (its dialog is asked for at start),
// else the X11 one when the display offers XTest, else the recording one; --input recording
// always records (tests). The portal, and GLib with it, come from the module
// orvanel-wayland-input.so beside this program, loaded only in a Wayland session. With
// --stamp-stages yes (benchmarks), each report posted through the backend's poster also prints
// the times of its stages on the input path (stage_stamps.h).
// Standard output is JSON lines: first {"ready":{...}} once both ports listen, then one line
// per server event and, with the recording backend, one {"posted":{...}} line per system
// input event that the phones' input became. Standard input takes one command a line:
// open-pairing, close-pairing, link ADDR:PORT..., sas yes|no, disconnect PHONE_ID, forget
// PHONE_ID, watch PHONE_ID [PRESET_ID], unwatch, quit. Quitting (also at the end of standard
// input) ends every session with "quit", lets the input thread release what the
// phones held, and exits with code 0.
//
// Threads: "ov-link" runs the async runtime (listener and connections), "ov-events" prints the
// server's events, "ov-input" turns phone input into posted events, "ov-commands" reads the
// commands, and the main thread runs the main queue that keyboard-layout calls need.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <openssl/ssl.h>

#include "common/short_slices.h"
#include "input/input_channel.h"
#include "input/input_thread.h"
#include "input/layouts.h"
#include "input_backend/input_backend.h"
#include "input_backend/wayland_module.h"
#include "keychain/file_keychain.h"
#include "linkhost/stage_stamps.h"
#include "ports/main_thread.h"
#include "ports/recording_event_poster.h"
#include "server/listener.h"
#include "server/pairing_ops.h"
#include "server/preset_services.h"
#include "server/server.h"
#include "server/session_registry.h"
#include "store/key_sealer.h"
#include "store/phone_store.h"

namespace {

std::mutex output_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << '\n' << std::flush;
}

struct Arguments {
  std::filesystem::path data;
  std::optional<std::filesystem::path> keychain;
  std::uint16_t tcp_port = 47820;
  std::uint16_t udp_port = 47821;
  std::string name;
  bool record_input = false;
  bool stamp_stages = false;
};

std::string host_name() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0')
    return buffer;
  return "Computer";
}

// A port number, 0 to 65535 in plain decimal digits; anything else is refused rather than cut
// down to 16 bits.
std::optional<std::uint16_t> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments args;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    args.data = std::filesystem::path(home) / ".local/share/app.orvanel.desktop";
  }
  args.keychain = ov::keychain::default_keychain_folder();
  args.name = host_name();
  for (int i = 1; i < argc; ++i) {
    std::string key = argv[i];
    if (i + 1 >= argc)
      return std::nullopt;
    std::string value = argv[++i];
    try {
      if (key == "--data") {
        args.data = value;
      } else if (key == "--keychain") {
        args.keychain = value;
      } else if (key == "--tcp-port" || key == "--udp-port") {
        auto port = parse_port(value);
        if (!port)
          return std::nullopt;
        (key == "--tcp-port" ? args.tcp_port : args.udp_port) = *port;
      } else if (key == "--name") {
        args.name = value;
      } else if (key == "--input" && (value == "auto" || value == "recording")) {
        args.record_input = value == "recording";
      } else if (key == "--stamp-stages" && (value == "yes" || value == "no")) {
        args.stamp_stages = value == "yes";
      } else {
        return std::nullopt;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (args.data.empty())
    return std::nullopt;
  return args;
}

// Hands every whole line written to it to print_line, so that posted-event lines never mix with
// event lines inside one output line.
class LineForwarder : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    if (ch == '\n') {
      print_line(pending_);
      pending_.clear();
    } else {
      pending_ += ch;
    }
    return c;
  }

 private:
  std::string pending_;
};

ov::PlatformHooks layout_hooks() {
  ov::PlatformHooks hooks;
  hooks.current_layout = [] { return ov::input::system_keyboard_layouts().current_layout(); };
  hooks.list_layouts = [] { return ov::input::system_keyboard_layouts().list_layouts(); };
  hooks.select_layout = [](std::string_view code) {
    return ov::input::system_keyboard_layouts().select_layout(code);
  };
  hooks.gamepad_available = [] { return false; };
  return hooks;
}

// The server's part of quitting, then the input drain: each closed session's keys and buttons
// are released before the exit, and the sessions get the time to write their goodbye frames.
void quit_link(ov::Server& server) {
  ov::quit_sessions(server);
  auto [reply, answer] = ov::make_oneshot<ov::Unit>();
  auto started = std::chrono::steady_clock::now();
  if (server.input().send_flush(std::move(reply)))
    (void)answer.wait_until(started + std::chrono::seconds(2));
  (void)ov::wait_for_sessions_to_end(server, std::chrono::steady_clock::now() +
                                                 std::chrono::seconds(2));
}

int fail_start(const std::string& message) {
  std::cerr << "orvanel-linkhost: " << message << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The link host prints no OpenSSL error texts (failures are codes), so their tables, some
  // hundred kilobytes of heap, are never loaded.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
  auto args = parse_arguments(argc, argv);
  if (!args) {
    std::cerr << "usage: orvanel-linkhost [--data DIR] [--keychain DIR] [--tcp-port N] "
                 "[--udp-port N] [--name NAME] [--input auto|recording] [--stamp-stages yes|no]\n";
    return 2;
  }

  std::error_code ec;
  std::filesystem::create_directories(args->data, ec);
  if (ec)
    return fail_start("cannot create " + args->data.string() + ": " + ec.message());

  auto keychain = std::make_shared<ov::keychain::FileKeychain>(args->keychain);
  auto store = ov::PhoneStore::load(args->data, std::make_unique<ov::KeychainSealer>(keychain));
  if (!store)
    return fail_start(store.error().text);

  ov::main_queue().bind_to_current_thread();
  ov::InputBackend backend =
      args->record_input
          ? ov::make_recording_input_backend()
          : ov::make_input_backend(ov::InputBackendEnvironment::from_process(), std::cerr,
                                   ov::wayland_module_beside_program());
  ov::install_input_backend(backend);
  // Started by hand, the link host asks the desktop's dialog for input at once (the program
  // asks only when the person says so, or a saved phone's session begins).
  if (backend.route == ov::InputRoute::portal)
    (void)backend.permission->request_access();
  std::optional<ov::linkhost::StageStamps> stamps;
  if (args->stamp_stages && backend.poster != nullptr)
    stamps.emplace(*backend.poster, print_line);
  auto [input_sender, input_receiver] =
      ov::input::make_input_channel(stamps ? &*stamps : nullptr);
  LineForwarder posted_lines;
  std::ostream posted_out(&posted_lines);
  std::thread input_thread =
      backend.recorder != nullptr
          ? ov::input::start_recording_input_thread(std::move(input_receiver), *backend.recorder,
                                                    &posted_out)
          : ov::input::start_input_thread(ov::input::InputThreadContext{
                std::move(input_receiver),
                ov::input::Injector(
                    stamps ? static_cast<ov::EventPoster&>(*stamps) : *backend.poster,
                    ov::input::steady_clock_source()),
                nullptr, nullptr, nullptr});

  ov::ServerConfig config;
  config.name = args->name;
  config.bt_name = args->name;
  config.tcp_port = args->tcp_port;
  config.udp_port = args->udp_port;
  config.hooks = layout_hooks();
  auto created =
      ov::new_server(std::move(config), std::move(store).value(), std::move(input_sender), [] {
        // Phones are told, as the program tells them, whether their input can be posted (the
        // desktop's dialog refused, or the desktop closed the portal's session).
        ov::ServerOptions options;
        options.input_allowed = [] { return ov::system_event_permission().may_post_events(); };
        return options;
      }());
  if (!created) {
    input_thread.join();  // the refused server took the only sender with it
    return fail_start(created.error().text);
  }
  std::shared_ptr<ov::Server> server = std::move(created).value();
  server->discovery_enabled = true;
  // As the desktop's setup does: phones that ask for the preset mirror get one.
  server->preset_mirror = true;

  auto events = server->subscribe_events();
  std::atomic<bool> stopping{false};
  // Commands wait for the ready line, so that it stays the first line of the output.
  std::promise<void> ready_promise;
  std::shared_future<void> ready_seen = ready_promise.get_future().share();
  std::thread printer([&] {
    pthread_setname_np(pthread_self(), "ov-events");
    bool ready = false;
    while (!stopping) {
      auto event = events.wait_for(std::chrono::milliseconds(100));
      if (!event) {
        if (event.error().code == ov::RecvCode::lagged) {
          print_line(nlohmann::json{{"lagged", event.error().missed}}.dump());
        }
        if (event.error().code == ov::RecvCode::closed)
          break;
        continue;
      }
      if (!ready && std::holds_alternative<ov::events::ListenerChanged>(*event) &&
          server->listening) {
        ready = true;
        nlohmann::ordered_json line;
        line["ready"]["tcp"] = server->tcp_port.load();
        line["ready"]["udp"] = server->udp_port.load();
        line["ready"]["fingerprint"] = server->fingerprint_hex();
        line["ready"]["host_id"] = server->host_id();
        print_line(line.dump());
        ready_promise.set_value();
      }
      print_line(ov::event_json(*event).dump());
    }
  });

  auto io = std::make_unique<asio::io_context>();
  asio::co_spawn(*io, ov::run_server(server, {}), asio::detached);
  std::thread runtime([&] {
    pthread_setname_np(pthread_self(), "ov-link");
    (void)ov::ask_for_short_slices();
    io->run();
  });

  std::thread commands([&] {
    pthread_setname_np(pthread_self(), "ov-commands");
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string command;
      words >> command;
      if (command.empty())
        continue;
      if (command == "quit")
        break;
      ready_seen.wait();
      if (command == "open-pairing") {
        ov::open_pairing_window(*server, false);
      } else if (command == "close-pairing") {
        ov::close_pairing_window(*server);
      } else if (command == "link") {
        std::vector<std::string> addresses;
        for (std::string address; words >> address;)
          addresses.push_back(address);
        auto link = ov::pairing_link(*server, addresses);
        print_line(
            nlohmann::json{{"link", link ? nlohmann::json(*link) : nlohmann::json()}}.dump());
      } else if (command == "sas") {
        std::string answer;
        words >> answer;
        if (answer != "yes" && answer != "no") {
          print_line(R"({"error":"sas takes yes or no"})");
          continue;
        }
        std::optional<std::uint64_t> request;
        {
          auto state = server->lock_state();
          if (state->pairing.pending_sas)
            request = state->pairing.pending_sas->request_id;
        }
        if (request)
          ov::answer_pending_sas(*server, *request, answer == "yes");
      } else if (command == "disconnect") {
        std::string phone_id;
        words >> phone_id;
        ov::host_disconnect(*server, phone_id);
      } else if (command == "watch" || command == "unwatch") {
        // The settings window's watch: "watch PHONE_ID [PRESET_ID]" follows one phone's
        // presets, "unwatch" stops every watch.
        ov::preset_mirror::WatchRequest request;
        std::string word;
        if (command == "watch") {
          if (!(words >> word)) {
            print_line(R"({"error":"watch takes PHONE_ID [PRESET_ID]"})");
            continue;
          }
          request.phone_id = word;
          if (words >> word)
            request.preset_id = word;
        }
        ov::set_preset_watch(*server, request);
      } else if (command == "forget") {
        std::string phone_id;
        words >> phone_id;
        if (auto forgotten = ov::forget_phone(*server, phone_id); !forgotten)
          print_line(nlohmann::json{{"error", forgotten.error().text}}.dump());
      } else {
        print_line(nlohmann::json{{"error", "unknown command " + command}}.dump());
      }
    }
    quit_link(*server);
    ov::main_queue().stop();
  });

  ov::main_queue().run_until_stopped();
  commands.join();
  io->stop();
  runtime.join();
  stopping = true;
  printer.join();
  // With the runtime gone and the server released, the input channel has no sender left and
  // the input thread ends.
  io.reset();
  server.reset();
  input_thread.join();
  if (backend.recorder != nullptr)
    backend.recorder->write_json_lines(nullptr);
  ov::install_system_event_permission(nullptr);
  ov::install_system_input_sources(nullptr);
  return 0;
}
