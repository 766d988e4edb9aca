/*
 * Gives a test a second identity. RunAs forks a child that drops to a TUser's groups, gid and uid,
 * sets its umask and returns the body's result as its exit status. WithServiceAccount builds
 * passwd or group text that names the service account, and MakeSharedFolder lays out a setgid
 * folder for the shared group. Only root can change identity, so CanSwitchUsers should be checked
 * first.
 */
#include "tests/support/AsUser.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <sstream>
#include <vector>

#include "platform/files/TextFile.h"

namespace testing_support {

std::string WithServiceAccount(const std::string& file) {
  std::string text;
  std::istringstream lines(platform::ReadFileBytes("/etc/" + file));
  // Drops any existing line that starts with "stendar:", so the account appears only once; rfind
  // from position 0 tests only the prefix.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("stendar:", 0) != 0) text += line + "\n";
  // Any file name other than "passwd" gets the group-file line.
  if (file == "passwd")
    return text + "stendar:x:" + std::to_string(kServiceUser.uid) + ":" +
           std::to_string(kSharedGroup) + "::/nonexistent:/usr/sbin/nologin\n";
  return text + "stendar:x:" + std::to_string(kSharedGroup) + ":\n";
}

bool CanSwitchUsers() { return ::geteuid() == 0; }

bool MakeSharedFolder(const std::string& folder) {
  // Strips the trailing "/": "/tmp/a/data/" gives path "/tmp/a/data" and parent "/tmp/a".
  const std::string path = folder.substr(0, folder.size() - 1);
  const std::string parent = path.substr(0, path.rfind('/'));
  // mkdir's mode is cut by the umask, so the last chmod sets 02770 outright, setgid bit included;
  // the first failing step ends the chain.
  return ::chmod(parent.c_str(), 0755) == 0 && ::mkdir(path.c_str(), 0770) == 0 &&
         ::chown(path.c_str(), 0, kSharedGroup) == 0 && ::chmod(path.c_str(), 02770) == 0;
}

int RunAs(const TUser& user, const std::function<int()>& body) {
  // Flushes stdio first, so text buffered before the fork is not written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const std::vector<gid_t> groups(user.groups);
    // Groups, then gid, then uid: once setuid drops root, the other two calls would be refused. A
    // failure here exits with 98, apart from the 99 a throwing body gives.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0)
      ::_exit(98);
    ::umask(user.umask);
    int status = 99;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "uid %u: %s\n", static_cast<unsigned>(user.uid), e.what());
    }
    // _exit skips atexit handlers and static destructors copied from the parent, so output is
    // flushed by hand.
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  // A failed wait or a child killed by a signal gives -1; WEXITSTATUS keeps only the low 8 bits of
  // body's result.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testing_support
