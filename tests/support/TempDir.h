#pragma once
// A temporary folder for a test (mkdtemp), removed with its content at the end.

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, with trailing "/".
  const std::string& path() const { return path_; }
  // path() + relative.
  std::string operator/(std::string_view relative) const { return path_ + std::string(relative); }

  // Writes bytes to path() + relative, creating missing folders.
  std::string Write(std::string_view relative, std::string_view bytes) const;
  // Creates the folder path() + relative with its parents.
  std::string MakeDir(std::string_view relative) const;
  // MakeDir, the last folder closed to others (0700), as a runtime folder is.
  std::string MakePrivateDir(std::string_view relative) const;
  // The bytes of path() + relative ("" when missing).
  std::string Read(std::string_view relative) const;

 private:
  std::string path_;
};

// Sets the file's modification time `seconds` from now (its change time
// becomes now); a failure fails the test.
void SetModified(const std::string& file, int seconds);
// Sets the file's modification time to `epochSeconds` since 1970 (negative
// before); false when the file system stores another time for it.
bool SetModifiedTo(const std::string& file, int64_t epochSeconds);

}  // namespace testing_support
