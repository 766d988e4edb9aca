#pragma once
// A write lease on a file held by another program under another user, as a
// member of the console's group could hold one on a file it owns: every open
// of the file by anyone else would wait in the kernel's lease break.

#include <sys/types.h>

#include <string>

#include "tests/support/AsUser.h"

namespace testing_support {

class TLeaseHolder {
 public:
  // Takes the lease in a child running as `user`, who must own `file` and
  // leave SIGIO unheeded, so a break waits the whole lease-break time. The
  // child ends with this object, or with the test process.
  TLeaseHolder(const std::string& file, const TUser& user);
  ~TLeaseHolder();
  TLeaseHolder(const TLeaseHolder&) = delete;
  TLeaseHolder& operator=(const TLeaseHolder&) = delete;
  bool Held() const { return held_; }

 private:
  pid_t child_ = -1;
  int stop_ = -1;  // closed to end the child
  bool held_ = false;
};

}  // namespace testing_support
