// Running system tools as child processes: an argument vector (never a shell string), by
// absolute path (never looked up on PATH), with a time limit, standard output collected.
//
// The program was written against another platform's tools ("/usr/sbin/system_profiler",
// "/usr/bin/defaults", …). The Linux runner answers "could not start" for every one of those,
// even where a file of that name exists here, so that each caller takes its documented
// fallback instead of running a Linux tool that happens to share the name.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ov {

struct ProcessOutput {
  // The exit status; none when the process was ended by a signal or by the time limit.
  std::optional<int> exit_code;
  bool timed_out = false;
  std::string out;  // standard output, up to the runner's limit
  friend bool operator==(const ProcessOutput&, const ProcessOutput&) = default;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] with the rest as arguments and waits for it, at most `limit`. An error means the
  // program could not be started at all.
  virtual Result<ProcessOutput> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) = 0;
  // Starts a program for the person (a browser, a settings panel) without waiting. It is not a
  // child of this process and outlives it (and its restart). An error means it could not be
  // started.
  virtual Status start(const std::vector<std::string>& argv) = 0;
};

// The other platform's tools, by the absolute paths the program names them with.
bool is_foreign_system_tool(std::string_view path);

// Runs programs on this machine. `run` with posix_spawn: standard input is /dev/null, standard
// error is discarded, standard output is read up to 4 MiB; a child still running at the time
// limit is killed (SIGKILL) and reaped. `start` in a session of its own, as a child of a child
// that has ended, all three standard streams on /dev/null. No other descriptor of this process
// reaches either.
class LinuxProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override;
  Status start(const std::vector<std::string>& argv) override;
};

// A scripted runner for tests: records every call, answers from a function of the argv.
class FakeProcessRunner final : public ProcessRunner {
 public:
  struct Call {
    std::vector<std::string> argv;
    std::chrono::milliseconds limit{0};
    bool waited = true;
    friend bool operator==(const Call&, const Call&) = default;
  };
  using Answer = std::function<Result<ProcessOutput>(const std::vector<std::string>& argv)>;

  // Without an answer every program "could not be started".
  explicit FakeProcessRunner(Answer answer = {}) : answer_(std::move(answer)) {}

  Result<ProcessOutput> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override;
  Status start(const std::vector<std::string>& argv) override;

  std::vector<Call> calls() const;

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace ov
