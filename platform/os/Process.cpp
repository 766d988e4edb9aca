/*
 * Splits Windows-style parameter text into arguments and starts programs with posix_spawn,
 * optionally in a process group of their own. StartProgram builds argv and the spawn settings.
 * SpawnProgram then waits on the pid either blocking or from a detached reaper thread.
 * SpawnProgramWithin polls it with growing pauses until a deadline, then kills its group. ExitCode
 * turns every wait status into one integer.
 */
#include "platform/os/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

extern char** environ;

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0, n = text.size();
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = text[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && text[i] == '\\') ++slashes, ++i;
        if (i < n && text[i] == '"') {
          // Before a quote, each pair of backslashes yields one backslash: "\\\"" (three
          // backslashes and a quote) gives one backslash and a literal quote.
          arg.append(slashes / 2, '\\');
          // An odd count means the last backslash escapes the quote, which is consumed here; with
          // an even count the quote stays for the grouping branch below.
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // A lone "" still yields an empty argument, since the quotes toggle but add no character.
    args.push_back(std::move(arg));
  }
  return args;
}

namespace {

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitCode(status);
}

// The child's pid, or -1 when it cannot be started. With ownGroup the child
// leads a process group of its own, so that it can be ended with its children.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args,
                   bool ownGroup = false) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's group id equal to its own pid, which the kill(-pid) in
    // SpawnProgramWithin relies on.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = 0;
  // posix_spawn reports failure through its return value, not errno; both setting objects are
  // destroyed either way.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

int SpawnProgram(const std::string& program, const std::vector<std::string>& args, bool wait) {
  pid_t pid = StartProgram(program, args);
  if (pid < 0) return -1;
  if (wait) return WaitFor(pid);
  // Windows only closes its handles here; reap the child so it leaves no zombie.
  std::thread([pid] { WaitFor(pid); }).detach();
  return 0;
}

int SpawnProgramWithin(const std::string& program, const std::vector<std::string>& args,
                       int timeoutMs) {
  pid_t pid = StartProgram(program, args, /*ownGroup=*/true);
  if (pid < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int status = 0;
    // With WNOHANG a result of 0 means the child still runs.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return ExitCode(status);
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);  // the program and whatever it started
      // Reaps the killed child so it leaves no zombie; its status is dropped.
      WaitFor(pid);
      return kSpawnTimedOut;
    }
    std::this_thread::sleep_for(pause);
    // Pauses run 1, 2, 4 … 64 ms, then stay at 64 ms.
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

}  // namespace platform
