#pragma once
// Another program with a database open: the sqlite3 command-line shell in a
// process of its own, fed statements through a pipe and read back.

#include <sys/types.h>

#include <string>

namespace testing_support {

class TSqliteShell {
 public:
  // Starts `sqlite3 <file>`, waiting up to 10 s for a lock.
  explicit TSqliteShell(const std::string& file);
  // Quits, or kills it when it does not answer.
  ~TSqliteShell();
  TSqliteShell(const TSqliteShell&) = delete;
  TSqliteShell& operator=(const TSqliteShell&) = delete;

  // Runs the statements and returns what they printed, errors included,
  // once the shell has run them all ("<no answer>" after 30 s).
  std::string Run(const std::string& sql);
  // Ends the shell (closing the database) and waits for it; true when it
  // ended normally.
  bool Quit();
  // Ends the shell with SIGKILL, as a crash would, in the middle of what it
  // runs, and waits for it.
  void Kill();
  // Sends the statements without waiting for them.
  void Send(const std::string& sql);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace testing_support
