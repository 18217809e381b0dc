/*
 * Runs the text view program with its output in a pipe and keeps its last reported state for the
 * test. A reader thread turns the records into `focused_`, `text_` and `ended_`, all guarded by
 * `mutex_`, and signals `changed_` after each, which wakes the constructor and wait_for_text. The
 * program must be stopped before the thread is joined.
 */
#include "testing/text_view_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ov::testing {

namespace {

// The program with the display, its standard output into `out`; the toolkit kept to itself:
// no input method, accessibility bus or settings daemon of the desktop the tests run on.
pid_t start(const std::string& display_name, int out) {
  const pid_t pid = fork();
  if (pid != 0)
    return pid;
  dup2(out, STDOUT_FILENO);
  const int devnull = ::open("/dev/null", O_WRONLY);
  dup2(devnull, STDERR_FILENO);
  ::close_range(3, ~0U, 0);
  setenv("DISPLAY", display_name.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  unsetenv("WAYLAND_DISPLAY");
  execl(OV_TEXT_VIEW_PROGRAM, OV_TEXT_VIEW_PROGRAM, static_cast<char*>(nullptr));
  // Reached only when exec failed; _exit keeps the child from flushing buffers and running exit
  // handlers copied from the test.
  _exit(127);
}

}  // namespace

TextViewWindow::TextViewWindow(const std::string& display_name) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  const pid_t pid = start(display_name, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    error_ = "the text view program could not be started";
    return;
  }
  program_ = ChildProcess(pid);
  // The thread owns the read end from here and closes it when the output ends.
  reader_ = std::thread([this, fd = fds[0]] { read_records(fd); });
  std::unique_lock lock(mutex_);
  // `ended_` cuts the 30 seconds short when the program exits early, for instance after a failed
  // exec.
  if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return focused_ || ended_; }) ||
      !focused_) {
    error_ = "the text view did not get the focus";
  }
}

TextViewWindow::~TextViewWindow() {
  program_.stop();  // its output ends with it
  if (reader_.joinable())
    reader_.join();
}

bool TextViewWindow::ok() const {
  std::lock_guard lock(mutex_);
  return focused_ && !ended_;
}

std::string TextViewWindow::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool TextViewWindow::wait_for_text(const std::string& expected, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The text is compared again because the wait also ends when the program does.
  return changed_.wait_for(lock, limit, [&] { return text_ == expected || ended_; }) &&
         text_ == expected;
}

void TextViewWindow::read_records(int fd) {
  std::string buffer;
  auto take_record = [&]() -> bool {
    const auto line_end = buffer.find('\n');
    if (line_end == std::string::npos)
      return false;
    const std::string tag = buffer.substr(0, line_end);
    if (tag == "focus") {
      buffer.erase(0, line_end + 1);
      std::lock_guard lock(mutex_);
      focused_ = true;
      changed_.notify_all();
      return true;
    }
    if (tag.rfind("text ", 0) == 0) {
      const std::size_t size = std::strtoul(tag.c_str() + 5, nullptr, 10);
      // Waits for the whole text: "text 2\nhi" has its newline at 6 and needs 6 + 1 + 2 = 9 bytes.
      // With 8 the record stays in the buffer until the next read.
      if (buffer.size() < line_end + 1 + size)
        return false;
      std::lock_guard lock(mutex_);
      text_ = buffer.substr(line_end + 1, size);
      // No newline follows the text, so exactly its bytes are dropped and the next tag starts the
      // buffer; newlines inside the text are not taken for record ends.
      buffer.erase(0, line_end + 1 + size);
      changed_.notify_all();
      return true;
    }
    buffer.erase(0, line_end + 1);  // not ours (a toolkit's message)
    return true;
  };
  std::vector<char> chunk(4096);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    // One read may bring several records, or only part of one.
    while (take_record()) {
    }
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace ov::testing
