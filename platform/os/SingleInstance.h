#pragma once
// One running instance per user: a lock file held with flock stands in for a
// named mutex, and a Unix-domain SOCK_SEQPACKET socket lets a second instance
// ask the first to bring its window to the front. Both live in the user's
// runtime folder ($XDG_RUNTIME_DIR when it is the user's own and closed to
// others, else one no other user can make first).

#include <functional>
#include <memory>
#include <string>

namespace platform {

// The user's runtime folder with no trailing delimiter: $XDG_RUNTIME_DIR,
// else /run/user/<uid>, each only when it is the user's own, mode 0700, in a
// folder no other user can change; else, made (mode 0700) when missing,
// /run/stendar for root and ~/.cache/stendar for other users. Empty when no
// private folder can be had.
std::string RuntimeFolder();

// A file or socket name in the runtime folder for a free-form name: letters,
// digits, "-" and "_" stay, every other byte is written as "%XX".
std::string RuntimeName(const std::string& name, const std::string& suffix);

// Takes the instance lock `name` and keeps it for the life of the process.
// Returns 1 when the lock was taken, 0 when another holder has it (also an
// earlier call in this process), -1 when the lock file cannot be opened.
int TakeInstanceLock(const std::string& name);

// The first instance's side: answers requests for the window `title` by
// calling `activate` (on a background thread) while the object lives.
class ActivationListener {
 public:
  // Starts listening; Listening() is false when the socket cannot be set up.
  ActivationListener(const std::string& title, std::function<void()> activate);
  ~ActivationListener();
  ActivationListener(const ActivationListener&) = delete;
  ActivationListener& operator=(const ActivationListener&) = delete;

  bool Listening() const;
  const std::string& Title() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The second instance's side: asks the listener for `title` to activate its
// window; true when one answered that it did.
bool RequestActivation(const std::string& title);

}  // namespace platform
