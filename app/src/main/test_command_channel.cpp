/*
 * Serves JSON commands over a Unix stream socket. One detached thread accepts clients and each
 * client gets a detached thread of its own, which posts a command to the shell and blocks until
 * the answer comes back through a promise. Requests on one connection are therefore answered in
 * order, while separate connections can wait side by side. The threads keep a reference to the
 * handle, which has to outlive them.
 */
#include "main/test_command_channel.h"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/dispatcher.h"

namespace ov::app {
namespace {

using Json = nlohmann::json;

// Reads single bytes so that nothing after the newline is consumed and no buffer has to be kept
// between calls. Text that ends without a newline gives false and is not answered.
bool read_line(int fd, std::string& line) {
  line.clear();
  char c = 0;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0)
      return false;
    if (c == '\n')
      return true;
    line += c;
  }
}

// write may take only part of the text, so the loop goes on from the first byte not yet taken.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

std::string answer_line(AppHandle& handle, const std::string& request_text) {
  // With exceptions turned off, malformed text gives a discarded value. That is not an object, so
  // it ends in the "bad request" answer instead of an exception that would end the process from
  // this thread.
  Json request = Json::parse(request_text, nullptr, false);
  if (!request.is_object() || !request.contains("name") || !request["name"].is_string())
    return Json{{"error", "bad request"}}.dump() + "\n";
  shell::CommandCall call{request["name"].get<std::string>(),
                          request.value("args", Json::object()).dump(), std::string(shell::kMainWindow)};
  // Shared, so that the promise lives on in the callback if the command answers after the posted
  // work has returned.
  auto answer = std::make_shared<std::promise<shell::CommandAnswer>>();
  auto future = answer->get_future();
  handle.shell().post([&handle, call = std::move(call), answer]() mutable {
    on_command(handle, std::move(call),
               [answer](shell::CommandAnswer result) { answer->set_value(std::move(result)); });
  });
  // Blocks without a time limit, so this must not run on the thread that carries out posted work:
  // it would wait for itself.
  auto result = future.get();
  if (!result)
    return Json{{"error", result.error().text}}.dump() + "\n";
  return Json{{"ok", Json::parse(result.value(), nullptr, false)}}.dump() + "\n";
}

}  // namespace

Status start_test_command_channel(AppHandle& handle, const std::filesystem::path& path) {
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0)
    return fail(std::strerror(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison keeps room for the terminating zero: with Linux's 108 bytes, a path of 107 fits
  // and one of 108 is refused.
  if (text.size() >= sizeof address.sun_path) {
    ::close(listener);
    return fail("socket path too long");
  }
  // Copies the terminating zero too. The unlink after it clears a socket file left by an earlier
  // run, since bind refuses a path that exists.
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  ::unlink(text.c_str());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    // Taken before close, which may change errno.
    std::string error = std::strerror(errno);
    ::close(listener);
    return fail(error);
  }
  std::thread([&handle, listener] {
    pthread_setname_np(pthread_self(), "ov-test-cmds");
    for (;;) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        continue;
      std::thread([&handle, client] {
        for (std::string line; read_line(client, line);)
          write_all(client, answer_line(handle, line));
        ::close(client);
      }).detach();
    }
  }).detach();
  return {};
}

}  // namespace ov::app
