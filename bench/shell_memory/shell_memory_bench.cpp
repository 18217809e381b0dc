// Memory and start-up time of the desktop shell beside a bare pair of WebKitGTK windows.
//
// Each program runs several times, alternately, with a fresh HOME each time: the time from
// the start to both pages loaded (its "loaded" line), then, after the pages have settled, the
// proportional set size (PSS, /proc/<pid>/smaps_rollup) of the process and every process below
// it (the web and network processes). The goal: both figures of the shell within 1.2 times the
// bare pair's, with one web process for both windows.
//
// Without DISPLAY the benchmark runs itself again under xvfb-run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Sample {
  double start_ms = 0;
  double pss_mb = 0;
  int web_processes = 0;
  int processes = 0;
};

std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

std::vector<int> tree(int root) {
  auto map = parents();
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, ppid] : map) {
      if (ppid == out[i]) out.push_back(pid);
    }
  }
  return out;
}

double pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  while (in >> key) {
    if (key == "Pss:") {
      double kb = 0;
      in >> kb;
      return kb;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return 0;
}

std::string comm(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool measure(const std::vector<std::string>& argv, Sample& sample) {
  std::string home = fs::temp_directory_path() / ("ov-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home + "/run");
  fs::permissions(home + "/run", fs::perms::owner_all);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);  // the programs' warnings (no accessibility bus here) would drown the table
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  bool loaded = false;
  auto deadline = start + 30s;
  while (!loaded && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    loaded = text.find("loaded ") != std::string::npos;
  }
  sample.start_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (loaded) {
    std::this_thread::sleep_for(2s);  // let both pages paint and settle
    double total = 0;
    for (int p : tree(pid)) {
      total += pss_kb(p);
      ++sample.processes;
      if (comm(p).starts_with("WebKitWebProces")) ++sample.web_processes;
    }
    sample.pss_mb = total / 1024.0;
  }
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(out[0]);
  fs::remove_all(home);
  return loaded;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::vector<char*> args{const_cast<char*>("/usr/bin/xvfb-run"), const_cast<char*>("-a"),
                            const_cast<char*>("-s"), const_cast<char*>("-screen 0 1920x1080x24 -nolisten tcp")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::perror("xvfb-run");
    return 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> times, pss;
    int web_processes = 0;
  };
  std::vector<Program> programs = {
      {"shell (orvanel-shellhost)", {SHELLHOST_PATH, "--show", "--no-tray"}, {}, {}, 0},
      {"bare pair, one web process", {BARE_PATH, "--show"}, {}, {}, 0},
      {"bare pair, two web processes", {BARE_PATH, "--show", "--separate"}, {}, {}, 0},
  };
  for (int r = 0; r < runs; ++r) {
    for (auto& p : programs) {
      Sample s;
      if (!measure(p.argv, s)) {
        std::fprintf(stderr, "%s: the pages did not load\n", p.name.c_str());
        return 1;
      }
      p.times.push_back(s.start_ms);
      p.pss.push_back(s.pss_mb);
      p.web_processes = s.web_processes;
    }
  }
  std::printf("%-32s %14s %12s %14s\n", "program (median of runs)", "start→loaded", "PSS", "web processes");
  for (const auto& p : programs) {
    std::printf("%-32s %11.0f ms %9.1f MB %14d\n", p.name.c_str(), median(p.times), median(p.pss), p.web_processes);
  }
  double time_ratio = median(programs[0].times) / median(programs[1].times);
  double pss_ratio = median(programs[0].pss) / median(programs[1].pss);
  bool ok = time_ratio <= 1.2 && pss_ratio <= 1.2 && programs[0].web_processes == 1;
  std::printf("shell / bare pair: time %.2fx, PSS %.2fx, web processes %d -> %s (goal: both within 1.2x, one web process)\n",
              time_ratio, pss_ratio, programs[0].web_processes, ok ? "met" : "NOT met");
  return 0;
}
