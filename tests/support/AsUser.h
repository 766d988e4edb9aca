#pragma once
// Runs a piece of a test as another user, in a child process, for tests of
// file rights (which do not bind root). Only root can switch users.

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>

namespace testing_support {

// The user and groups a child runs as, and the umask it runs with.
struct TUser {
  uid_t uid;
  gid_t gid;
  std::initializer_list<gid_t> groups;  // supplementary groups
  mode_t umask = 022;
};

// Two accounts sharing group 4100 as root may make them up: the service's
// own ("stendar", whose group it is) and a console user who joined it.
inline const TUser kServiceUser{4101, 4100, {4100}, 0007};
inline const TUser kConsoleUser{4102, 4102, {4102, 4100}, 022};
inline const gid_t kSharedGroup = 4100;

// Makes the folder (ending with "/", its parent existing) as "/install"
// makes the data folder: owned by the shared group, 2770, with its parent
// open to every user. False on failure.
bool MakeSharedFolder(const std::string& folder);

// The text of /etc/passwd or /etc/group (`file` "passwd" or "group") with an
// account "stendar" of kServiceUser's ids (its group kSharedGroup) in place
// of any the machine has. Bound over the file in a private mount namespace,
// it gives a test an account of its own that the machine never sees.
std::string WithServiceAccount(const std::string& file);

// True when this process may switch users (it runs as root).
bool CanSwitchUsers();

// Runs `body` as `user` in a forked child and waits for it; body's result is
// the child's exit status (an exception prints its message and gives 99).
// Returns the exit status, or -1 when the child did not exit normally.
int RunAs(const TUser& user, const std::function<int()>& body);

// The message a skipped test gives when CanSwitchUsers() is false.
inline const char* const kNeedsRoot = "needs root to act as two users (setuid in child processes)";

}  // namespace testing_support
