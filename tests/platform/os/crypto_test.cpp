/*
 * Checks MD5 as upper-case hex, of a byte string and of a file's contents, and Base64 encoding and
 * decoding. A missing file or malformed Base64 gives a result that tests false. Decoding skips CR
 * and LF.
 */
#include "platform/os/Crypto.h"

#include <gtest/gtest.h>

#include "platform/files/TextFile.h"
#include "tests/support/TempDir.h"

using namespace crypto;

TEST(Crypto, Md5OfBytesAndFiles) {
  EXPECT_EQ(Md5Hex(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72");
  testing_support::TempDir dir;
  std::string big(200000, 'x');
  platform::WriteFileBytes(dir.path() + "f", big);
  EXPECT_EQ(Md5FileHex(dir.path() + "f"), Md5Hex(big));
  EXPECT_FALSE(Md5FileHex(dir.path() + "missing"));
}

TEST(Crypto, Base64RoundTrips) {
  struct Case {
    const char* plain;
    const char* coded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.coded);
    EXPECT_EQ(Base64Decode(c.coded), std::string(c.plain));
  }
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), std::string("foobar"));
  // Refused in turn: a length not a multiple of four, padding mid-group, a character outside the
  // alphabet, and data after padding.
  for (const char* bad : {"Zm9", "Zm=v", "Z!9v", "Zg==Zg=="})
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  std::string bytes;
  // All 256 byte values, NUL and high bytes included, must survive the round trip.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
}
