#pragma once
// Version resources of Windows executables (PE32 and PE32+), read on Linux:
// finds the VS_VERSIONINFO resource and answers lookups by block path such
// as "\StringFileInfo\040904B0\CompanyName". Every offset and length taken
// from the file is checked; damaged or truncated files give "no resource".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Random access to the bytes of an image (a file or a buffer).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies `len` bytes at `offset` into `out`; false when they are not all there.
  virtual bool Read(uint64_t offset, void* out, size_t len) const = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, void* out, size_t len) const override;

 private:
  std::string_view bytes_;
};

// The raw bytes of the first version resource (type 16, preferring name 1),
// or nothing when the image has none or is not a well-formed PE file.
std::optional<std::string> FindVersionResource(const ByteSource& image);
// The same for a file; nothing when the file cannot be opened or read.
std::optional<std::string> ReadVersionResource(const std::string& path);

// Lookups in the raw bytes of a VS_VERSIONINFO resource, as VerQueryValue.
class VersionResource {
 public:
  explicit VersionResource(std::string bytes) : bytes_(std::move(bytes)) {}

  // The value bytes of the block at `path` ("\" is the root; segments are
  // separated by "\" and compared without regard to ASCII case). Text values
  // come back as UTF-16LE bytes. Nothing when the block is missing or damaged.
  std::optional<std::string_view> Query(std::string_view path) const;
  // A text value as UTF-8, up to its terminating zero.
  std::optional<std::string> QueryText(std::string_view path) const;

 private:
  std::string bytes_;
};

// The four version numbers of a VS_FIXEDFILEINFO value.
struct FixedFileVersion {
  uint16_t major = 0, minor = 0, release = 0, build = 0;
};
// Decodes the root value; nothing when it is too short for the structure.
std::optional<FixedFileVersion> DecodeFixedFileInfo(std::string_view value);

}  // namespace platform
