// Memory and start-up time of the desktop program beside a bare pair of WebKitGTK windows.
//
// Each program runs several times, alternately, with a fresh HOME each time: the time from
// the start to both pages loaded (its "loaded" line), then, after the pages have settled, the
// proportional set size (PSS, /proc/<pid>/smaps_rollup) of the process and every process below
// it (the web and network processes), and their anonymous memory (heaps, buffers: what PSS
// holds beside the shared libraries, whose share moves with whatever else maps them). The
// program is the test build (orvanel-testbuild) as the end-to-end tests run it: HOME in a
// temporary folder, no session bus, the link on loopback, posted input recorded; it is
// measured once more after its Add a Phone dialog has opened (the page's own call, through the
// test build's script pipe) and settled. The goal: the program's start and its memory, also
// after the Add dialog, within 1.2 times the bare pair's (two windows, two views in one web
// process, the same pages, WebKit's defaults, the main window shown as the program shows it),
// with one web process for both windows.
//
// Beside them, for reading the figures: the bare pair drawing the pages as the program does,
// the bare pair with accelerated compositing off (as the program runs its views), the shell
// alone (orvanel-shellhost) and the bare pair with a web process for each view.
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

// The memory of a process tree, in MB: PSS, split by process kind, and anonymous memory.
struct Memory {
  double pss = 0, ui = 0, web = 0, network = 0, anonymous = 0;
  int web_processes = 0;
};

struct Sample {
  double start_ms = 0;
  Memory memory;
  Memory after_add;  // after the Add dialog opened (the program only)
};

struct Program {
  std::string name;
  std::vector<std::string> argv;
  // NAME=value entries; "@HOME" in a value stands for the run's home folder.
  std::vector<std::string> env;
  bool add_dialog = false;  // also measure after opening the Add dialog through the script pipe
  std::vector<double> times;
  std::vector<Memory> memory, after_add;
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

// PSS and anonymous memory of one process, in kB.
std::pair<double, double> pss_anonymous_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  double pss = 0, anonymous = 0;
  std::string key;
  while (in >> key) {
    if (key == "Pss:") in >> pss;
    if (key == "Anonymous:") in >> anonymous;
    std::string rest;
    std::getline(in, rest);
  }
  return {pss, anonymous};
}

std::string comm(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

Memory tree_memory(int root) {
  Memory m;
  for (int p : tree(root)) {
    const auto [pss_kb, anonymous_kb] = pss_anonymous_kb(p);
    const double pss = pss_kb / 1024.0;
    const std::string name = comm(p);
    m.pss += pss;
    m.anonymous += anonymous_kb / 1024.0;
    if (name.starts_with("WebKitWebProces")) {
      m.web += pss;
      ++m.web_processes;
    } else if (name.starts_with("WebKitNetworkPr")) {
      m.network += pss;
    } else {
      m.ui += pss;  // the program's own process (and any helper it started)
    }
  }
  return m;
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
    // The only script of the run: its answer is numbered 1.
    if (std::getline(in, answer)) return answer.rfind("1 ok", 0) == 0;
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
    sample.memory = tree_memory(pid);
    if (program.add_dialog) {
      ok = run_script(home, R"(return await window.__ORVANEL__.invoke("set_add_open", {open: true});)");
      std::this_thread::sleep_for(3s);  // the dialog drawn, its timer ticking
      sample.after_add = tree_memory(pid);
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

// Each figure's own median over the runs.
Memory median(const std::vector<Memory>& runs) {
  auto of = [&runs](double Memory::*field) {
    std::vector<double> v;
    for (const auto& m : runs) v.push_back(m.*field);
    return median(v);
  };
  Memory m{of(&Memory::pss), of(&Memory::ui), of(&Memory::web), of(&Memory::network), of(&Memory::anonymous), 0};
  for (const auto& r : runs) m.web_processes = std::max(m.web_processes, r.web_processes);
  return m;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void print_row(const std::string& name, const std::string& time, const Memory& m) {
  std::printf("%-34s %10s %8.1f %8.1f %8.1f %8.1f %9.1f %6d\n", name.c_str(), time.c_str(), m.pss, m.ui, m.web,
              m.network, m.anonymous, m.web_processes);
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
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  const std::vector<std::string> program_env = {
      "ORVANEL_TEST_REPORT_LOADED=1", "ORVANEL_TEST_SCRIPTS=@HOME/scripts",
      "ORVANEL_TEST_SCRIPT_ANSWERS=@HOME/answers", "ORVANEL_TEST_TCP_PORT=0",
      "ORVANEL_TEST_UDP_PORT=0", "ORVANEL_TEST_BIND=127.0.0.1",
      "ORVANEL_TEST_POSTED=@HOME/posted.jsonl",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=@HOME/no-bus"};
  std::vector<Program> programs = {
      {"program (orvanel-testbuild)", {TESTBUILD_PATH}, program_env, true, {}, {}, {}},
      {"bare pair (the reference)", {BARE_PATH, "--show"}, {}, false, {}, {}, {}},
      {"bare pair drawing the pages", {BARE_PATH, "--show", "--draw"}, {}, false, {}, {}, {}},
      {"bare pair drawing, no compositing", {BARE_PATH, "--show", "--draw", "--no-compositing"}, {}, false, {}, {}, {}},
      {"shell (orvanel-shellhost)", {SHELLHOST_PATH, "--show", "--no-tray"}, {}, false, {}, {}, {}},
      {"bare pair, two web processes", {BARE_PATH, "--show", "--separate"}, {}, false, {}, {}, {}},
  };
  const std::string load_before = load_average();
  for (int r = 0; r < runs; ++r) {
    for (auto& p : programs) {
      Sample s;
      if (!measure(p, s)) {
        std::fprintf(stderr, "%s: the pages did not load\n", p.name.c_str());
        return 1;
      }
      p.times.push_back(s.start_ms);
      p.memory.push_back(s.memory);
      p.after_add.push_back(s.after_add);
    }
  }
  std::printf("Medians of %d alternating runs; load average %s before, %s after (%u processors).\n", runs,
              load_before.c_str(), load_average().c_str(), std::thread::hardware_concurrency());
  std::printf("%-34s %10s %8s %8s %8s %8s %9s %6s\n", "", "start→loaded", "PSS MB", "program", "web", "network",
              "anon.", "web p.");
  for (const auto& p : programs) {
    print_row(p.name, std::to_string(static_cast<int>(median(p.times))) + " ms", median(p.memory));
    if (p.add_dialog) print_row("  after the Add dialog opened", "", median(p.after_add));
  }

  const Program& program = programs[0];
  const Memory program_memory = median(program.memory), after_add = median(program.after_add);
  auto verdict = [](double ratio) { return ratio <= 1.2 ? "met" : "NOT met"; };
  auto compare = [&](const Program& bare, bool goal) {
    const Memory bare_memory = median(bare.memory);
    const double time = median(program.times) / median(bare.times);
    const double pss = program_memory.pss / bare_memory.pss;
    const double add = after_add.pss / bare_memory.pss;
    std::printf("program / %s:\n", bare.name.c_str());
    std::printf("  start to both pages loaded  %.2fx%s\n", time, goal ? (std::string("  ") + verdict(time)).c_str() : "");
    std::printf("  PSS                         %.2fx%s  (anonymous memory %.2fx)\n", pss,
                goal ? (std::string("  ") + verdict(pss)).c_str() : "", program_memory.anonymous / bare_memory.anonymous);
    std::printf("  PSS after the Add dialog    %.2fx%s  (anonymous memory %.2fx)\n", add,
                goal ? (std::string("  ") + verdict(add)).c_str() : "", after_add.anonymous / bare_memory.anonymous);
    return time <= 1.2 && pss <= 1.2 && add <= 1.2;
  };
  const bool met = compare(programs[1], true) && program_memory.web_processes == 1 && after_add.web_processes == 1;
  std::printf("  one web process for both windows: %s\n", program_memory.web_processes == 1 ? "yes" : "NO");
  std::printf("Goal (each within 1.2x of the bare pair, one web process): %s\n", met ? "met" : "NOT met");
  // The reference's pages find no page-script global and draw nothing; beside the pair that
  // draws the same pages (with and without compositing) the program's own share shows.
  compare(programs[2], false);
  compare(programs[3], false);
  return 0;
}
