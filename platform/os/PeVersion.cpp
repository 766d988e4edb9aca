/*
 * Reads the version resource out of a PE image, from a file or from bytes in memory, and answers
 * path queries on it. PeImage reads the headers for the resource table's address and the section
 * table, and maps addresses to file offsets through the sections. The resource directory is then
 * walked three levels deep, by type, name and language, to a data entry giving the resource's
 * address and size. Queries parse the VS_VERSIONINFO blocks on demand, matching a
 * backslash-separated path against child keys, and each failed step yields nullopt.
 */
#include "platform/os/PeVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/rtl/Rtl.h"

namespace platform {

namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVsVersionInfo = 1;
constexpr uint32_t kHighBit = 0x80000000u;
// A version resource is addressed by 16-bit lengths; nothing useful lies beyond.
constexpr uint32_t kMaxResourceSize = 0x10000;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; anything but a regular file
    // keeps size 0, so every read of one byte or more fails.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* out, size_t len) const override {
    // Compares len with size_ - offset rather than summing offset + len, which could overflow;
    // offset <= size_ is known by then.
    if (fd_ < 0 || offset > size_ || len > size_ - offset) return false;
    auto* dst = static_cast<char*>(out);
    while (len > 0) {
      ssize_t n = ::pread(fd_, dst, len, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // A zero return, the file being shorter than its stat size, fails the read instead of
      // looping forever.
      if (n <= 0) return false;
      dst += n;
      offset += static_cast<uint64_t>(n);
      len -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawPointer;
};

// The parts of a PE image needed to reach its resources.
class PeImage {
 public:
  explicit PeImage(const ByteSource& src) : src_(src) {}

  bool Load() {
    unsigned char dos[64];
    if (!src_.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    // The 32-bit word at 0x3C of the DOS header gives the PE header's offset; the 24 bytes read
    // there hold the signature, the section count at 6 and the optional header's size at 20.
    uint64_t pe = U32(dos + 0x3C);
    unsigned char head[24];
    if (!src_.Read(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return false;
    uint16_t sectionCount = U16(head + 6);
    uint16_t optionalSize = U16(head + 20);
    std::vector<unsigned char> opt(optionalSize);
    if (!src_.Read(pe + 24, opt.data(), opt.size()) || optionalSize < 2) return false;
    size_t countAt, dirAt;
    // The optional header's first two bytes select PE32 or PE32+, which keep the directory count
    // and the data directories at different offsets.
    switch (U16(opt.data())) {
      case 0x10B:
        countAt = 92, dirAt = 96;
        break;  // PE32
      case 0x20B:
        countAt = 108, dirAt = 112;
        break;  // PE32+
      default:
        return false;
    }
    // The resource table is data directory 2.
    if (optionalSize < dirAt + 3 * 8 || U32(opt.data() + countAt) < 3) return false;
    // Data directory entries are 8 bytes, address first, so entry 2's address lies 16 bytes in;
    // the check before needs three entries both in the count and in the bytes read. A zero address
    // means no resources.
    rsrcRva_ = U32(opt.data() + dirAt + 16);
    if (rsrcRva_ == 0) return false;
    // Section headers are 40 bytes each and follow the optional header directly.
    std::vector<unsigned char> table(size_t{sectionCount} * 40);
    if (!src_.Read(pe + 24 + optionalSize, table.data(), table.size())) return false;
    for (size_t i = 0; i < sectionCount; ++i) {
      const unsigned char* s = table.data() + i * 40;
      sections_.push_back({U32(s + 12), U32(s + 8), U32(s + 16), U32(s + 20)});
    }
    return true;
  }

  // Reads `len` bytes at a relative virtual address, from one section's raw data.
  bool ReadRva(uint64_t rva, void* out, size_t len) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress) continue;
      uint64_t delta = rva - s.virtualAddress;
      // A section covers rva up to the larger of its virtual and raw sizes; only the first section
      // covering rva is tried, and the read must lie wholly in its raw data, else it fails.
      uint64_t extent = std::max(s.virtualSize, s.rawSize);
      if (delta >= extent) continue;
      if (delta + len > s.rawSize) return false;
      return src_.Read(s.rawPointer + delta, out, len);
    }
    return false;
  }

  // Reads at an offset into the resource table.
  bool ReadResource(uint64_t offset, void* out, size_t len) const {
    return ReadRva(rsrcRva_ + offset, out, len);
  }

 private:
  const ByteSource& src_;
  uint32_t rsrcRva_ = 0;
  std::vector<Section> sections_;
};

struct DirEntry {
  uint32_t name, target;
  // A clear high bit in `name` marks a numeric id; a set high bit in `target` marks a
  // subdirectory, whose offset is in the other bits.
  bool IsId() const { return (name & kHighBit) == 0; }
  bool IsDirectory() const { return (target & kHighBit) != 0; }
  uint32_t Offset() const { return target & ~kHighBit; }
};

bool ReadDirectory(const PeImage& img, uint32_t offset, std::vector<DirEntry>& entries) {
  unsigned char head[16];
  if (!img.ReadResource(offset, head, sizeof head)) return false;
  // Entries follow the 16-byte header, 8 bytes each; the two counts at 12 and 14 are added.
  size_t count = size_t{U16(head + 12)} + U16(head + 14);
  std::vector<unsigned char> raw(count * 8);
  if (!img.ReadResource(uint64_t{offset} + 16, raw.data(), raw.size())) return false;
  entries.clear();
  for (size_t i = 0; i < count; ++i) entries.push_back({U32(&raw[i * 8]), U32(&raw[i * 8 + 4])});
  return true;
}

// The entry with the given id, else (when `anyElse`) the first one of the kind wanted.
const DirEntry* Pick(const std::vector<DirEntry>& entries, std::optional<uint32_t> id,
                     bool wantDirectory, bool anyElse) {
  // An id match must also be of the wanted kind: an entry with the right id that points at a leaf
  // is passed over when a directory is wanted.
  if (id) {
    for (const DirEntry& e : entries)
      if (e.IsId() && e.name == *id && e.IsDirectory() == wantDirectory) return &e;
  }
  if (anyElse) {
    for (const DirEntry& e : entries)
      if (e.IsDirectory() == wantDirectory) return &e;
  }
  return nullptr;
}

// One block of a VS_VERSIONINFO tree: header, key, value, children.
struct Block {
  size_t start = 0, end = 0;  // the block's bytes
  uint16_t valueLength = 0, type = 0;
  std::u16string key;
  size_t valueStart = 0, valueEnd = 0, childrenStart = 0;
};

size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

bool ParseBlock(std::string_view buf, size_t at, size_t limit, Block& b) {
  auto* p = reinterpret_cast<const unsigned char*>(buf.data());
  if (at > limit || limit - at < 6) return false;
  uint16_t length = U16(p + at);
  if (length < 6 || length > limit - at) return false;
  b.start = at;
  b.end = at + length;
  b.valueLength = U16(p + at + 2);
  b.type = U16(p + at + 4);
  b.key.clear();
  size_t i = at + 6;
  for (;; i += 2) {
    if (i + 2 > b.end) return false;  // the key must end inside the block
    char16_t c = static_cast<char16_t>(U16(p + i));
    if (c == 0) break;
    b.key += c;
  }
  // For a key of 15 characters at offset 0, the characters fill bytes 6 to 35 and the zero sits at
  // 36, so the value starts at Align4(38) = 40.
  b.valueStart = std::min(Align4(i + 2), b.end);
  // Type 1 marks a text value whose length counts 16-bit characters, hence doubled; other types
  // count bytes.
  size_t valueBytes = b.type == 1 ? size_t{b.valueLength} * 2 : b.valueLength;
  b.valueEnd = std::min(b.valueStart + valueBytes, b.end);
  // Each position is clamped to the block's end, so a valueLength larger than the block cannot
  // push the value or the children past it.
  b.childrenStart = std::min(Align4(b.valueEnd), b.end);
  return true;
}

bool KeyEquals(const std::u16string& key, std::string_view segment) {
  std::u16string seg = rtl::Utf8ToUtf16(segment);
  if (seg.size() != key.size()) return false;
  for (size_t i = 0; i < seg.size(); ++i) {
    char16_t a = key[i], b = seg[i];
    // Only ASCII letters are folded; keys that differ in the case of other letters do not match.
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Walks `path` from the root block; false when a segment is not found.
bool FindBlock(std::string_view buf, std::string_view path, Block& found) {
  Block cur;
  if (!ParseBlock(buf, 0, buf.size(), cur)) return false;
  size_t pos = 0;
  while (pos < path.size()) {
    // Leading, trailing and doubled backslashes are skipped, so an empty path, or one of only
    // backslashes, finds the root block.
    if (path[pos] == '\\') {
      ++pos;
      continue;
    }
    size_t next = path.find('\\', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view segment = path.substr(pos, next - pos);
    pos = next;
    bool matched = false;
    Block child;
    // Each child is shorter than its parent by at least the parent's header,
    // and the cursor only moves forward, so the scan ends.
    for (size_t at = cur.childrenStart; at < cur.end; at = Align4(child.end)) {
      // A child that fails to parse ends the scan, since the next child's position depends on its
      // end.
      if (!ParseBlock(buf, at, cur.end, child)) break;
      if (KeyEquals(child.key, segment)) {
        matched = true;
        break;
      }
    }
    if (!matched) return false;
    // Descent takes the first child whose key matches, even if a later one also would.
    cur = child;
  }
  found = cur;
  return true;
}

}  // namespace

bool MemorySource::Read(uint64_t offset, void* out, size_t len) const {
  // The same overflow-free bounds test as for files; a zero-length read at the very end succeeds.
  if (offset > bytes_.size() || len > bytes_.size() - offset) return false;
  if (len > 0) std::memcpy(out, bytes_.data() + offset, len);
  return true;
}

std::optional<std::string> FindVersionResource(const ByteSource& image) {
  PeImage img(image);
  if (!img.Load()) return std::nullopt;
  std::vector<DirEntry> entries;
  if (!ReadDirectory(img, 0, entries)) return std::nullopt;
  // The type is taken by id 16 only; the name prefers id 1 but falls back to the first
  // subdirectory; the language is the first leaf, whatever its id.
  const DirEntry* type = Pick(entries, kRtVersion, true, false);
  if (!type || !ReadDirectory(img, type->Offset(), entries)) return std::nullopt;
  const DirEntry* name = Pick(entries, kVsVersionInfo, true, true);
  if (!name || !ReadDirectory(img, name->Offset(), entries)) return std::nullopt;
  const DirEntry* lang = Pick(entries, std::nullopt, false, true);
  if (!lang) return std::nullopt;
  unsigned char data[16];
  if (!img.ReadResource(lang->Offset(), data, sizeof data)) return std::nullopt;
  // The data entry holds the resource's address, then its size at 4; the size is capped at
  // kMaxResourceSize, a zero size yields nullopt, and the address is read through the sections,
  // not from the resource table.
  uint32_t size = std::min(U32(data + 4), kMaxResourceSize);
  std::string bytes(size, '\0');
  if (size == 0 || !img.ReadRva(U32(data), bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

std::optional<std::string> ReadVersionResource(const std::string& path) {
  FileSource src(path);
  return FindVersionResource(src);
}

std::optional<std::string_view> VersionResource::Query(std::string_view path) const {
  Block b;
  if (!FindBlock(bytes_, path, b)) return std::nullopt;
  // The view points into bytes_, so it stays valid only while this object and its bytes do.
  return std::string_view(bytes_).substr(b.valueStart, b.valueEnd - b.valueStart);
}

std::optional<std::string> VersionResource::QueryText(std::string_view path) const {
  Block b;
  if (!FindBlock(bytes_, path, b)) return std::nullopt;
  // A text value runs to its zero; its declared length is counted in
  // characters by some resource compilers and in bytes by others.
  auto* p = reinterpret_cast<const unsigned char*>(bytes_.data());
  std::u16string text;
  // Reading stops at the first zero or at the block's end, whichever comes first; valueLength is
  // not used, so a value without its zero takes in the bytes up to the block's end, children
  // included.
  for (size_t i = b.valueStart; i + 2 <= b.end; i += 2) {
    char16_t c = static_cast<char16_t>(U16(p + i));
    if (c == 0) break;
    text += c;
  }
  return rtl::Utf16ToUtf8(text);
}

std::optional<FixedFileVersion> DecodeFixedFileInfo(std::string_view value) {
  // A value shorter than 52 bytes is rejected before any word is read.
  if (value.size() < 52) return std::nullopt;
  auto* p = reinterpret_cast<const unsigned char*>(value.data());
  // The version is two 32-bit words at 8 and 12, each split high half first: words 0x00020003 and
  // 0x00040005 give 2.3.4.5.
  uint32_t ms = U32(p + 8), ls = U32(p + 12);
  return FixedFileVersion{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms & 0xFFFF),
                          static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls & 0xFFFF)};
}

}  // namespace platform
