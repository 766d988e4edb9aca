// The PE version-resource reader on damaged input: every truncation and
// single-byte corruption of real images must be read safely (ASan checks).
#include <gtest/gtest.h>

#include "platform/os/PeVersion.h"
#include "routines_support.h"

using namespace platform;

namespace {

// The last path repeats the ProductVersion lookup with the table and key in lower case, so
// case-insensitive matching is exercised on damaged data too.
const char* kPaths[] = {
    "\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\041504E2\\CompanyName",
    "\\StringFileInfo\\041504E2\\ProductVersion", "\\StringFileInfo\\041504e2\\productversion"};

// Runs every lookup on whatever the reader finds; returns whether it found one.
bool Exercise(std::string_view image) {
  // Exercise returns false only when no version resource is found. The lookup results are
  // discarded: only whether reading them stays in bounds matters.
  MemorySource src(image);
  std::optional<std::string> raw = FindVersionResource(src);
  if (!raw) return false;
  VersionResource res(*raw);
  for (const char* p : kPaths) {
    // Every value found is handed to DecodeFixedFileInfo, not only the root's, so it also gets
    // bytes that are not fixed file info.
    if (auto v = res.Query(p)) DecodeFixedFileInfo(*v);
    res.QueryText(p);
  }
  return true;
}

// Without STENDAR_PE_DIR at build time this returns an empty image, and each image test then
// skips.
std::string Image(const char* arch) {
#ifdef STENDAR_PE_DIR
  return routines_test::ReadAll(std::string(STENDAR_PE_DIR) + "/client_" + arch + ".exe");
#else
  (void)arch;
  return {};
#endif
}

// A VS_VERSIONINFO-like block: header, UTF-16 key, aligned value, children.
std::string Block(const std::string& key, const std::string& value, uint16_t type,
                  const std::string& children, int lengthDelta = 0) {
  // The six header bytes are the total length, the value length and the type, each a little-endian
  // 16-bit word. They are filled in at the end, once the size is known.
  std::string b(6, '\0');
  // Each key character is widened by appending a zero byte, which gives UTF-16LE only for ASCII
  // keys.
  for (char c : key) b += c, b += '\0';
  b += std::string(2, '\0');
  while (b.size() % 4) b += '\0';
  b += value;
  while (b.size() % 4) b += '\0';
  b += children;
  // lengthDelta changes the recorded length without adding bytes. With 400, a child claims 400
  // bytes more than it holds.
  size_t len = b.size() + lengthDelta;
  // For type 1 (text) the value length counts 16-bit units. Wide("Value") is 5×2+2 = 12 bytes, so
  // 6 is stored.
  uint16_t vlen = static_cast<uint16_t>(type == 1 ? value.size() / 2 : value.size());
  b[0] = static_cast<char>(len & 0xFF), b[1] = static_cast<char>(len >> 8);
  b[2] = static_cast<char>(vlen & 0xFF), b[3] = static_cast<char>(vlen >> 8);
  // b[5], the high byte of the type, stays zero.
  b[4] = static_cast<char>(type);
  return b;
}

// Wide turns ASCII into UTF-16LE, ending with a zero unit.
std::string Wide(const std::string& s) {
  std::string w;
  for (char c : s) w += c, w += '\0';
  return w + std::string(2, '\0');
}

}  // namespace

TEST(PeVersion, ReadsBothImageKinds) {
  // Only the x86_64 image is checked before skipping. The loop then expects the i686 image as
  // well.
  if (Image("x86_64").empty()) GTEST_SKIP() << "mingw binutils missing: no PE images";
  for (const char* arch : {"x86_64", "i686"}) {
    std::string image = Image(arch);
    MemorySource src(image);
    auto raw = FindVersionResource(src);
    ASSERT_TRUE(raw) << arch;
    VersionResource res(*raw);
    // value_or("") turns a missing root into empty input, so the failure shows at the ASSERT on
    // fixed.
    auto fixed = DecodeFixedFileInfo(res.Query("\\").value_or(""));
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->major, 4);
    EXPECT_EQ(fixed->build, 7);
    EXPECT_EQ(res.QueryText("\\StringFileInfo\\041504e2\\productVERSION"), "4.2.5");
    EXPECT_EQ(res.Query("\\VarFileInfo\\Translation"), std::string_view("\x15\x04\xE2\x04", 4));
    EXPECT_FALSE(res.Query("\\StringFileInfo\\041504E2\\Missing"));
    EXPECT_FALSE(res.Query("\\NoSuchBlock"));
  }
}

TEST(PeVersion, EveryTruncationIsSafe) {
  if (Image("x86_64").empty()) GTEST_SKIP() << "mingw binutils missing: no PE images";
  for (const char* arch : {"x86_64", "i686"}) {
    std::string image = Image(arch);
    size_t found = 0;
    // Every prefix, from empty to the whole image, is read. found counts the prefixes in which a
    // resource is found.
    for (size_t len = 0; len <= image.size(); ++len)
      found += Exercise(std::string_view(image).substr(0, len));
    EXPECT_GT(found, 0u) << arch;                // the whole image at least
    // Only prefixes that reach past the resource data can hold it, so fewer than half of all
    // lengths may succeed.
    EXPECT_LT(found, image.size() / 2) << arch;  // short prefixes never
  }
}

TEST(PeVersion, EveryCorruptedByteIsSafe) {
  if (Image("x86_64").empty()) GTEST_SKIP() << "mingw binutils missing: no PE images";
  for (const char* arch : {"x86_64", "i686"}) {
    std::string image = Image(arch);
    for (size_t i = 0; i < image.size(); ++i) {
      // Each offset is tried with five byte values, so an image of n bytes is read 5n times.
      for (unsigned char v : {0x00, 0xFF, 0x80, 0x7F, 0x01}) {
        std::string bad = image;
        bad[i] = static_cast<char>(v);
        Exercise(bad);
      }
    }
  }
}

TEST(PeVersion, NotAnImage) {
  // These are an empty input, a bare "MZ", 64 bytes of 'M', and an ELF-style header padded with
  // zeros.
  for (std::string bytes : {std::string(), std::string("MZ"), std::string(64, 'M'),
                            std::string("\x7F"
                                        "ELF") +
                                std::string(200, '\0')}) {
    MemorySource src(bytes);
    EXPECT_FALSE(FindVersionResource(src));
  }
  // A missing path and a directory both give no result instead of raising.
  EXPECT_FALSE(ReadVersionResource("/nonexistent/file.exe"));
  EXPECT_FALSE(ReadVersionResource("/"));
}

TEST(VersionResource, DamagedBlocks) {
  std::string str = Block("Name", Wide("Value"), 1, "");
  std::string table = Block("040904B0", "", 1, str);
  // The nesting is root, then StringFileInfo, then the table, then the string. Only the root has
  // type 0.
  std::string root = Block("VS_VERSION_INFO", "", 0, Block("StringFileInfo", "", 1, table));
  EXPECT_EQ(VersionResource(root).QueryText("\\StringFileInfo\\040904B0\\Name"), "Value");

  // A child that claims more than its parent holds is not followed.
  std::string longChild = Block("StringFileInfo", "", 1, Block("040904B0", "", 1, str, 400));
  EXPECT_FALSE(VersionResource(Block("VS_VERSION_INFO", "", 0, longChild))
                   .Query("\\StringFileInfo\\040904B0\\Name"));
  // A zero length ends the scan instead of looping.
  std::string zero = Block("VS_VERSION_INFO", "", 0, std::string(12, '\0'));
  // Twelve zero bytes as a child give a block whose length field is 0.
  EXPECT_FALSE(VersionResource(zero).Query("\\StringFileInfo"));
  // A key without its terminating zero.
  std::string open = Block("VS_VERSION_INFO", "", 0, "");
  // The block is 6 + 15×2 + 2 = 38 bytes, padded to 40. Cutting 4 leaves 36, which drops the key's
  // zero terminator, and the length field is rewritten to 36.
  open.resize(open.size() - 4);
  open[0] = static_cast<char>(open.size());
  EXPECT_FALSE(VersionResource(open).Query("\\"));
  // A text value without a zero stops at its block's end.
  std::string bare =
      Block("VS_VERSION_INFO", "", 0,
            Block("StringFileInfo", "", 1, Block("T", "", 1, Block("K", "ab", 1, ""))));
  // "ab" has no zero unit, and its value length is 2/2 = 1 unit.
  EXPECT_EQ(VersionResource(bare).QueryText("\\StringFileInfo\\T\\K"), "\xE6\x89\xA1");  // U+6261
  EXPECT_FALSE(VersionResource("").Query("\\"));
  // 51 zero bytes are one byte short of the 52-byte VS_FIXEDFILEINFO.
  EXPECT_FALSE(DecodeFixedFileInfo(std::string(51, '\0')));
}
