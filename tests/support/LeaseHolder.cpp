/*
 * Forks a child that becomes the given user, opens the file and asks for a write lease. The child
 * reports through the ready pipe whether it got the lease, then blocks reading the stop pipe. The
 * constructor waits for that byte before it returns. The destructor closes the stop pipe, which
 * ends the child's read, and then reaps the child.
 */
#include "tests/support/LeaseHolder.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace testing_support {

TLeaseHolder::TLeaseHolder(const std::string& file, const TUser& user) {
  int ready[2], stop[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  // Built before the fork, so the child does not allocate.
  const std::vector<gid_t> groups(user.groups);
  std::fflush(nullptr);
  child_ = ::fork();
  if (child_ == 0) {
    // Only calls safe after a fork in a process with threads.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGIO, SIG_IGN);
    ::close(ready[0]);
    ::close(stop[1]);
    char held = 0;
    if (::setgroups(groups.size(), groups.data()) == 0 && ::setgid(user.gid) == 0 &&
        ::setuid(user.uid) == 0) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 1 : 0;
    }
    // A failed identity switch, open or lease each report 0.
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    char none;
    // read returns 0 once the parent closes stop[1]; EINTR retries it.
    while (::read(stop[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  stop_ = stop[1];
  char held = 0;
  if (child_ > 0) {
    ssize_t n;
    while ((n = ::read(ready[0], &held, 1)) < 0 && errno == EINTR) {
    }
    // A child that dies before writing makes read return 0, so held_ stays false; a failed fork
    // leaves child_ negative and skips the read.
    held_ = n == 1 && held == 1;
  }
  ::close(ready[0]);
}

TLeaseHolder::~TLeaseHolder() {
  if (stop_ >= 0) ::close(stop_);
  if (child_ > 0) {
    int status;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace testing_support
