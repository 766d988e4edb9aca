// Xvfb and openbox for window-manager tests.

#include "tests/support/XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

// Spawns argv with `dupTo` (when >= 0) as descriptor 3, standard input from
// /dev/null and output discarded; the environment plus `extraEnv`.
pid_t Spawn(const std::vector<std::string>& argv, int dupTo, const std::string& extraEnv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (dupTo >= 0) posix_spawn_file_actions_adddup2(&actions, dupTo, 3);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!extraEnv.empty() && std::strncmp(*e, "DISPLAY=", 8) == 0) continue;
    env.push_back(*e);
  }
  if (!extraEnv.empty()) env.push_back(const_cast<char*>(extraEnv.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

XSession::~XSession() {
  Stop(wm_);
  Stop(xvfb_);
}

void XSession::Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    usleep(100 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool XSession::Start(int width, int height, std::string& why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // -displayfd: Xvfb takes the first free display and writes its number
  // once it accepts connections.
  xvfb_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                 "-noreset"},
                fds[1], "");
  close(fds[1]);
  if (xvfb_ < 0) {
    close(fds[0]);
    why = "Xvfb could not be started (is the package xvfb installed?)";
    return false;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    Stop(xvfb_);
    why = "Xvfb did not report a display";
    return false;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
  wm_ = Spawn({"openbox", "--sm-disable"}, -1, "DISPLAY=" + display_);
  if (wm_ < 0) {
    wmFailed_ = true;
    why = "openbox could not be started (is the package openbox installed?)";
    return false;
  }
  return true;
}

}  // namespace testing_support
