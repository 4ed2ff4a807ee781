#include "shell/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "shell/rendering_mode.h"

namespace vetrolog::shell {

std::filesystem::path runningProgram() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : program;
}

void restartProcess(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  // The program chooses again, from the user's environment.
  forgetRenderingMode();
  // Not /proc/self/exe: after an update it still names the replaced file.
  execv(program.c_str(), argv.data());
  throw std::runtime_error("Could not restart Vetrolog from " + program.string() + ": " +
                           std::strerror(errno));
}

}  // namespace vetrolog::shell
