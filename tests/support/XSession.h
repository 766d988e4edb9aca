#pragma once
// A private X display for tests that need a real window manager: Xvfb on a
// display it picks itself (so parallel tests never collide) and openbox on
// it. Both are stopped when the object goes away.

#include <sys/types.h>

#include <string>

namespace testing_support {

class XSession {
 public:
  XSession() = default;
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Starts Xvfb with one screen of the given size, then the window manager.
  // False with the reason in `why` when Xvfb cannot start; a window manager
  // that cannot start is an error of its own (`why` says so, result false).
  bool Start(int width, int height, std::string& why);
  // ":N" once started.
  const std::string& Display() const { return display_; }
  // True when the window manager failed (Xvfb itself runs).
  bool WindowManagerFailed() const { return wmFailed_; }

 private:
  void Stop(pid_t& pid);

  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string display_;
  bool wmFailed_ = false;
};

}  // namespace testing_support
