#pragma once
// What "getapp" and "checkver" learn by reading an app file, kept per file
// version (FileVersion) so that a version is read, and converted when it
// holds component text, once for all requests: the answer's "data" text,
// the names its import and label sections list, and the app version of the
// text as stored.
//
// Ownership and threads: the service's one cache (AppTexts()) is shared by
// every request thread and every member may be called from any thread. A
// file version not kept is read in rounds (ReadingRounds): one reading of
// the file serves every request that asked for it before it began, with
// whatever version it then finds, also one too new to be kept, or component
// text that is broken (its error is kept like a text); requests asking
// while it reads wait for the next round. A reading for the terminal text
// begins only once it holds one of kConversionsAtOnce slots in the whole
// process, so those waiting hold nothing of the file. The cache is bounded
// by bytes and drops the least recently used versions. Entries handed out
// are immutable and stay valid while held, also once dropped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/SafeFs.h"
#include "service/FileVersion.h"
#include "service/ReadingRounds.h"

// Readings of app files for their terminal text running at once (a
// component-text one holds about ten times its app file).
inline constexpr int kConversionsAtOnce = 2;

// One version of an app file.
struct TAppFileText {
  bool full = false;       // everything below made (else only `version`)
  bool empty = false;      // the file has no line
  bool converted = false;  // it held component text
  // "AppVersion=" of the app section of the text as stored (component text
  // has none).
  std::optional<std::string> version;
  // The terminal text, every line followed by CR LF, escaped for JSON by
  // the String2 rule; and by String3 (the same object when the text holds
  // no TAB, VT or U+0001).
  std::shared_ptr<const std::string> data2, data3;
  // Field 0 (split at "|") of every line of the sections "import begin" ...
  // "import end" and "Printlabel begin" ... "Printlabel end".
  std::vector<std::string> imports, prints;
  // What converting broken component text raised (then `full` and nothing
  // else made), and an estimate of its heap blocks.
  std::exception_ptr failure;
  size_t failureBytes = 0;

  // The heap blocks it holds (TVersionCache adds its own).
  size_t Bytes() const;
};

class TAppTextCache {
 public:
  explicit TAppTextCache(size_t capacityBytes);

  // The text of the app file open as fd (read from its start when not
  // kept). With `full` the terminal text is made (component text
  // converted); without it only the version may be. path names the file in
  // errors: a read that fails raises the file system's error, broken
  // component text (with `full`) the reader's message.
  std::shared_ptr<const TAppFileText> Get(int fd, const platform::TSafePath& path, bool full);

  void SetCapacity(size_t capacityBytes);
  size_t Bytes() const;
  size_t Count() const;
  // Conversions made since the start, failed ones too (for tests).
  size_t Conversions() const;
  // Requests waiting for a reading of the file that has not begun (for
  // tests): the file whose version id is, whatever version it has now.
  size_t Waiting(const TFileIdentity& id) const;
  // Tests only: called (on the converting thread) once the file is read and
  // before its component text is converted. Empty (the default): nothing.
  void SetBeforeConversion(std::function<void()> hook);
  void Clear();

 private:
  // A file, and whether its terminal text is asked for.
  struct TFileKey {
    uint64_t device = 0, inode = 0;
    bool full = false;
    bool operator==(const TFileKey&) const = default;
  };
  struct TFileKeyHash {
    size_t operator()(const TFileKey& key) const;
  };

  std::shared_ptr<const TAppFileText> Find(const TFileIdentity& id, bool full);
  // The text of version id read from the file now (converted with `full`),
  // kept when the file kept that version while read and it is settled.
  std::shared_ptr<const TAppFileText> Make(int fd, const platform::TSafePath& path, bool full,
                                           const TFileIdentity& id);
  // The text read from the file now (converted with `full`).
  std::shared_ptr<const TAppFileText> Read(int fd, const platform::TSafePath& path, bool full);

  TVersionCache<TAppFileText> versions_;
  TReadingRounds<TAppFileText, TFileKey, TFileKeyHash> rounds_;
  std::atomic<size_t> conversions_{0};
  mutable std::mutex hookMutex_;
  std::function<void()> beforeConversion_;
};

// The service's one cache (256 MiB).
TAppTextCache& AppTexts();
