#pragma once
// A terminal's log as the console shows it, read from where the last read
// ended: a log that only grew costs the new bytes, not the whole file. The
// text is always what a full read shows (lines split at CR LF, CR or LF and
// joined by "\n", no final break), of at most the last
// platform::kLogTailBytes bytes (from the first line start in them) of a
// larger log. Owned and used by one thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/files/SafeFs.h"

namespace console {

class TLogTail {
 public:
  enum class TChange {
    Unchanged,  // the text shown stays as it is
    Appended,   // Text() goes at the end of the text shown
    Replaced,   // Text() is the whole text
  };

  // Looks at the file again. A log that was replaced (another file), shrank,
  // or whose bytes read before are no longer there is read whole, and so is
  // one with a byte-order mark (its encoding may split characters); a log
  // that only grew is read from the last end. A whole read that gives the
  // text already shown is Unchanged. Raises the file's error when it cannot
  // be read: the log is opened by the safe file layer's rule
  // (platform::OpenKeptBeneath), so a link, FIFO or device is refused.
  TChange Read(const platform::TSafePath& Path);
  // The text of the last Appended or Replaced.
  const std::string& Text() const { return text_; }
  // Forgets the file: the next Read is a whole one.
  void Reset();

 private:
  TChange ReadWhole(int fd, const struct ::stat& st, const std::string& path);
  // Turns decoded text into shown text and appends it to text_.
  void AppendShown(std::string_view decoded);

  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t mtime_ = 0;   // ns
  int64_t offset_ = 0;  // bytes taken so far
  bool incremental_ = false;
  std::string head_;           // the first bytes taken
  std::string tail_;           // the last bytes taken
  bool lastWasCR_ = false;     // the bytes taken end in CR (an LF next belongs to it)
  bool pendingBreak_ = false;  // the text shown lacks the final line break the bytes have
  uint64_t hash_ = 0;          // of the text shown
  std::string text_;
};

}  // namespace console
