// Memory and start-up time of the desktop program beside a bare pair of WebKitGTK windows.
//
// Each program runs several times, alternately, with a fresh HOME each time: the time from
// the start to both pages loaded (its "loaded" line), then, after the pages have settled, the
// proportional set size (PSS, /proc/<pid>/smaps_rollup) of the process and every process below
// it (the web and network processes). The program is the test build (orvanel-testbuild) as
// the end-to-end tests run it: HOME in a temporary folder, no session bus, the link on loopback,
// posted input recorded; it is measured once more after its Add a Phone dialog has opened (the
// page's own call, through the test build's script pipe) and settled. The shell alone
// (orvanel-shellhost) is measured beside them. The goal: the program's start and its memory,
// also after the Add dialog, within 1.2 times the bare pair's, with one web process for both
// windows.
//
// Without DISPLAY the benchmark runs itself again under xvfb-run.
//   shell_memory_bench [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
  double pss_add_mb = 0;  // after the Add dialog opened (the program only)
  int web_processes = 0;
  int processes = 0;
};

struct Program {
  std::string name;
  std::vector<std::string> argv;
  // NAME=value entries; "@HOME" in a value stands for the run's home folder.
  std::vector<std::string> env;
  bool add_dialog = false;  // also measure after opening the Add dialog through the script pipe
  std::vector<double> times, pss, pss_add;
  int web_processes = 0;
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

double tree_pss_mb(int pid, Sample* sample) {
  double total = 0;
  for (int p : tree(pid)) {
    total += pss_kb(p);
    if (sample) {
      ++sample->processes;
      if (comm(p).starts_with("WebKitWebProces")) ++sample->web_processes;
    }
  }
  return total / 1024.0;
}

std::string replace_home(std::string text, const std::string& home) {
  for (auto at = text.find("@HOME"); at != std::string::npos; at = text.find("@HOME"))
    text.replace(at, 5, home);
  return text;
}

// Runs one page script through the test build's pipe and waits for its answer line.
bool run_script(const std::string& home, const std::string& line) {
  int fd = ::open((home + "/scripts").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  for (int i = 0; written && i < 250; ++i) {
    std::ifstream in(home + "/answers");
    std::string answer;
    if (std::getline(in, answer)) return answer.rfind("ok", 0) == 0;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool measure(const Program& program, Sample& sample) {
  std::string home = fs::temp_directory_path() / ("ov-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home + "/run");
  fs::permissions(home + "/run", fs::perms::owner_all);
  // As after the local-network step: the Add dialog shows its code and QR code.
  fs::create_directories(home + "/.local/share/app.orvanel.desktop");
  std::ofstream(home + "/.local/share/app.orvanel.desktop/network-asked") << "1";
  if (program.add_dialog && ::mkfifo((home + "/scripts").c_str(), 0600) != 0) return false;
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
    for (const auto& e : program.env) {
      const auto equals = e.find('=');
      ::setenv(e.substr(0, equals).c_str(), replace_home(e.substr(equals + 1), home).c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : program.argv) args.push_back(const_cast<char*>(a.c_str()));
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
  bool ok = loaded;
  if (loaded) {
    std::this_thread::sleep_for(2s);  // let both pages paint and settle
    sample.pss_mb = tree_pss_mb(pid, &sample);
    if (program.add_dialog) {
      ok = run_script(home, R"(return await window.__ORVANEL__.invoke("set_add_open", {open: true});)");
      std::this_thread::sleep_for(3s);  // the dialog drawn, its timer ticking
      sample.pss_add_mb = tree_pss_mb(pid, nullptr);
    }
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
  // The web processes may still be writing their caches for a moment after the program ends.
  for (int attempt = 0; attempt < 40; ++attempt) {
    std::error_code error;
    fs::remove_all(home, error);
    if (!error) break;
    std::this_thread::sleep_for(50ms);
  }
  return ok;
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
  const std::vector<std::string> program_env = {
      "ORVANEL_TEST_REPORT_LOADED=1", "ORVANEL_TEST_SCRIPTS=@HOME/scripts",
      "ORVANEL_TEST_SCRIPT_ANSWERS=@HOME/answers", "ORVANEL_TEST_TCP_PORT=0",
      "ORVANEL_TEST_UDP_PORT=0", "ORVANEL_TEST_BIND=127.0.0.1",
      "ORVANEL_TEST_POSTED=@HOME/posted.jsonl",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=@HOME/no-bus"};
  std::vector<Program> programs = {
      {"program (orvanel-testbuild)", {TESTBUILD_PATH}, program_env, true, {}, {}, {}, 0},
      {"bare pair, one web process", {BARE_PATH, "--show"}, {}, false, {}, {}, {}, 0},
      {"bare pair drawing the pages", {BARE_PATH, "--show", "--draw"}, {}, false, {}, {}, {}, 0},
      {"shell (orvanel-shellhost)", {SHELLHOST_PATH, "--show", "--no-tray"}, {}, false, {}, {}, {}, 0},
      {"bare pair, two web processes", {BARE_PATH, "--show", "--separate"}, {}, false, {}, {}, {}, 0},
  };
  for (int r = 0; r < runs; ++r) {
    for (auto& p : programs) {
      Sample s;
      if (!measure(p, s)) {
        std::fprintf(stderr, "%s: the pages did not load\n", p.name.c_str());
        return 1;
      }
      p.times.push_back(s.start_ms);
      p.pss.push_back(s.pss_mb);
      p.pss_add.push_back(s.pss_add_mb);
      p.web_processes = s.web_processes;
    }
  }
  std::printf("%-32s %14s %12s %16s %14s\n", "program (median of runs)", "start→loaded", "PSS",
              "PSS after Add", "web processes");
  for (const auto& p : programs) {
    std::string after = p.add_dialog ? std::to_string(median(p.pss_add)).substr(0, 5) + " MB" : "-";
    std::printf("%-32s %11.0f ms %9.1f MB %16s %14d\n", p.name.c_str(), median(p.times), median(p.pss),
                after.c_str(), p.web_processes);
  }
  const Program& program = programs[0];
  const Program& bare = programs[1];
  const double time_ratio = median(program.times) / median(bare.times);
  const double pss_ratio = median(program.pss) / median(bare.pss);
  const double add_ratio = median(program.pss_add) / median(bare.pss);
  const bool ok = time_ratio <= 1.2 && pss_ratio <= 1.2 && add_ratio <= 1.2 && program.web_processes == 1;
  std::printf("program / bare pair: time %.2fx, PSS %.2fx, PSS after the Add dialog %.2fx, web processes %d -> %s "
              "(goal: each within 1.2x, one web process)\n",
              time_ratio, pss_ratio, add_ratio, program.web_processes, ok ? "met" : "NOT met");
  // The blank pair draws nothing (its pages find no page-script global); beside the pair that
  // draws the same pages, the program's own share shows.
  const Program& drawing = programs[2];
  std::printf("program / bare pair drawing the pages: time %.2fx, PSS %.2fx, PSS after the Add dialog %.2fx\n",
              median(program.times) / median(drawing.times), median(program.pss) / median(drawing.pss),
              median(program.pss_add) / median(drawing.pss));
  std::printf("shell alone / bare pair: time %.2fx, PSS %.2fx\n", median(programs[3].times) / median(bare.times),
              median(programs[3].pss) / median(bare.pss));
  return 0;
}
