#include "tests/support/SqliteShell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace testing_support {

namespace {

constexpr const char* kDone = "@@done";

}  // namespace

TSqliteShell::TSqliteShell(const std::string& file) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  const char* argv[] = {"sqlite3", "-batch", "-cmd", ".timeout 10000", file.c_str(), nullptr};
  if (posix_spawnp(&pid_, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

TSqliteShell::~TSqliteShell() {
  if (pid_ > 0) {
    ::close(in_);
    in_ = -1;
    pollfd p{out_, POLLIN, 0};
    // The shell ends once its input does; one that hangs is killed.
    char buf[256];
    while (::poll(&p, 1, 5000) > 0 && ::read(out_, buf, sizeof buf) > 0) {
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

std::string TSqliteShell::Run(const std::string& sql) {
  if (pid_ <= 0) return "<no shell>";
  const std::string text = sql + "\n.print " + kDone + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return "<no shell>";
  std::string got;
  const std::string end = std::string(kDone) + "\n";
  while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
    pollfd p{out_, POLLIN, 0};
    char buf[256];
    const ssize_t n = ::poll(&p, 1, 30000) > 0 ? ::read(out_, buf, sizeof buf) : 0;
    if (n <= 0) return got + "<no answer>";
    got.append(buf, static_cast<size_t>(n));
  }
  return got.substr(0, got.size() - end.size());
}

bool TSqliteShell::Quit() {
  if (pid_ <= 0) return false;
  ::close(in_);
  in_ = -1;
  char buf[256];
  while (::read(out_, buf, sizeof buf) > 0) {
  }
  int status = 0;
  const bool ended = ::waitpid(pid_, &status, 0) == pid_;
  pid_ = -1;
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void TSqliteShell::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TSqliteShell::Send(const std::string& sql) {
  if (pid_ <= 0) return;
  const std::string text = sql + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
}

}  // namespace testing_support
