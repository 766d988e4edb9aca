/*
 * Starts a program with posix_spawn, with its standard output and error going into two pipes, then
 * loops in slices. Each turn polls the pipes for up to one slice, drains what is readable and
 * checks without blocking whether the child has ended. The loop ends when the child is reaped or
 * the limit passes, and the idle hook runs once per turn.
 */
#include "platform/os/CapturedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// Closes a descriptor pair on every path.
struct TPipe {
  int fd[2] = {-1, -1};
  ~TPipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void CloseWrite() {
    if (fd[1] >= 0) ::close(fd[1]);
    fd[1] = -1;
  }
  void CloseRead() {
    if (fd[0] >= 0) ::close(fd[0]);
    fd[0] = -1;
  }
};

// Reads what is there; false at end of file.
bool Drain(int fd, std::string& into) {
  // Returns true when the pipe is only empty for now (EAGAIN on the non-blocking descriptor); any
  // other read error also returns false, so the caller closes that pipe as at end of file.
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by signal 15 reports 143; any other status gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

TCapturedRun RunCaptured(const std::string& program, const std::vector<std::string>& args,
                         const TCaptureOptions& options) {
  TCapturedRun run;
  TPipe out, err;
  // Both pipes are close-on-exec, so the child keeps only the copies that dup2 places on 1 and 2,
  // which do not carry that flag.
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    return run;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.error = std::strerror(rc);
    return run;
  }
  run.started = true;
  // The parent drops its write ends; while it held one, the read ends would never reach end of
  // file.
  out.CloseWrite();
  err.CloseWrite();
  ::fcntl(out.fd[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err.fd[0], F_SETFL, O_NONBLOCK);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.limitMs);
  const int slice = options.sliceMs > 0 ? options.sliceMs : 20;
  int status = 0;
  bool reaped = false;
  while (true) {
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    const int open = (out.fd[0] >= 0) + (err.fd[0] >= 0);
    if (open > 0) {
      ::poll(fds, 2, slice);
      if (out.fd[0] >= 0 && !Drain(out.fd[0], run.out)) out.CloseRead();
      if (err.fd[0] >= 0 && !Drain(err.fd[0], run.err)) err.CloseRead();
    }
    if (!reaped) {
      // Reaping is checked after the drain, so output written just before exit is read by the
      // final drain below.
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) reaped = true;
    }
    if (reaped) {
      // What the program wrote is buffered; a grandchild holding the pipe is not waited for.
      if (out.fd[0] >= 0) Drain(out.fd[0], run.out);
      if (err.fd[0] >= 0) Drain(err.fd[0], run.err);
      break;
    }
    if (open == 0) ::usleep(static_cast<useconds_t>(slice) * 1000);
    // The limit is checked once per turn, so a program may outlive it by about a slice; the
    // blocking wait after the kill fills `status`, so exitCode reports 128 plus the kill signal.
    if (options.limitMs > 0 && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.timedOut = true;
      break;
    }
    if (options.idle) options.idle();
  }
  run.exitCode = ExitCodeOf(status);
  return run;
}

}  // namespace platform
