#include "updates/restarter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "common/descriptors.h"

namespace ov::updates {

ExecRestarter::ExecRestarter(std::filesystem::path program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)) {}

void ExecRestarter::restart() {
  std::vector<char*> argv;
  argv.reserve(arguments_.size() + 1);
  for (auto& argument : arguments_)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The listening sockets among them would keep the new program's ports taken.
  close_above_stderr_on_exec();
  ::execv(program_.c_str(), argv.data());
  std::fprintf(stderr, "[update] cannot start %s: %s\n", program_.c_str(), std::strerror(errno));
  std::_Exit(70);
}

}  // namespace ov::updates
