#pragma once
// Runs a piece of a test in a child process with a mount namespace of its
// own, every mount in it private: whatever the child mounts (a read-only
// bind, a tmpfs over /var/lib) vanishes with it, however it ends, and the
// machine never sees it. Only root can.

#include <functional>
#include <string>

namespace testing_support {

// True when this process may make mount namespaces (it runs as root).
bool CanMount();

// Runs `body` in a forked child with private mounts and waits for it; the
// body's result is the child's exit status (gtest failures in the child are
// printed there: return ::testing::Test::HasFailure()). An exception prints
// its message and gives 99. Returns the exit status, or -1 when the child
// could not be made or did not exit normally.
int InPrivateMounts(const std::function<int()>& body);

// In such a child: mounts a fresh tmpfs (mode 0755) at `folder`; false with
// the reason on standard error when it cannot.
bool MountTmpfs(const std::string& folder);
// In such a child: makes `folder` read-only (a bind of itself).
bool MountReadOnly(const std::string& folder);

// The message a skipped test gives when CanMount() is false.
inline const char* const kNeedsMounts = "needs root for a private mount namespace";

}  // namespace testing_support
