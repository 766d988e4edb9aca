#pragma once
// Another program on the clients database beside the console, using it as
// the service does: a connection pool in a child process, told over a pipe
// what to do. Made before the window, so the child holds nothing of it.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/db/Database.h"

namespace console_test {

class TPoolProcess {
 public:
  explicit TPoolProcess(const std::string& FileName) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
      throw std::runtime_error("no pipe");
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("no child process");
    if (pid_ == 0) {
      // Only the pipes stay open: a descriptor shared with the parent would
      // share its locks.
      if (::dup2(down[0], 0) < 0 || ::dup2(up[1], 1) < 0) ::_exit(1);
      ::close_range(3, ~0U, 0);
      Serve(FileName);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_ = down[1];
    from_ = up[0];
  }
  ~TPoolProcess() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  TPoolProcess(const TPoolProcess&) = delete;
  TPoolProcess& operator=(const TPoolProcess&) = delete;

  // "take": takes a connection, reads the ClientIds (separated by ","),
  // gives it back; "hold": the same, keeping the connection; "give": gives
  // the kept one back ("given"). The answer, or the error's message.
  std::string Ask(const std::string& Command) {
    const std::string line = Command + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return ReadLine(from_);
  }

 private:
  static std::string ReadLine(int Fd) {
    std::string line;
    char c;
    while (::read(Fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  [[noreturn]] static void Serve(const std::string& FileName) {
    db::TConnectionPool pool(FileName, 4);
    db::TDatabase held;
    for (std::string command; !(command = ReadLine(0)).empty();) {
      std::string answer;
      try {
        if (command == "give") {
          pool.Give(held);
          answer = "given";
        } else {
          db::TDatabase connection;
          pool.Take(connection);
          {
            db::TQuery query(connection);
            query.Open("SELECT group_concat(ClientId) FROM clients");
            answer = query.Fields(0).AsString();
          }
          if (command == "hold") {
            held.Swap(connection);
          } else {
            pool.Give(connection);
          }
        }
      } catch (const std::exception& e) {
        answer = e.what();
      }
      answer += "\n";
      if (::write(1, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
    }
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

}  // namespace console_test
