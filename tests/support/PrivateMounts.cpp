#include "tests/support/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace testing_support {

namespace {

bool Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
           const char* data) {
  if (::mount(source, target.c_str(), type, flags, data) == 0) return true;
  std::fprintf(stderr, "mount at %s: %s\n", target.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

bool CanMount() { return ::geteuid() == 0; }

int InPrivateMounts(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Private from the start: not one mount of the child reaches the machine.
    if (::unshare(CLONE_NEWNS) != 0 || !Mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      ::_exit(98);
    int status = 99;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "in private mounts: %s\n", e.what());
    }
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MountTmpfs(const std::string& folder) {
  return Mount("tmpfs", folder, "tmpfs", 0, "mode=0755");
}

bool MountReadOnly(const std::string& folder) {
  return Mount(folder.c_str(), folder, nullptr, MS_BIND, nullptr) &&
         Mount("none", folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
}

}  // namespace testing_support
