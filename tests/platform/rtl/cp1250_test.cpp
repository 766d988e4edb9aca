/*
 * Tests the CP1250 conversion functions. Every byte must survive a decode-then-encode round trip,
 * and decoded high bytes must match the C library's iconv converter wherever it defines them.
 * Selected bytes must map to fixed code points. UTF-8 that is malformed or has no CP1250 byte must
 * encode as a question mark for each bad unit.
 */
#include "platform/rtl/Cp1250.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

using namespace platform;

namespace {
// The C library's own CP1250 converter, as an independent reference.
bool IconvDecode(unsigned char byte, std::string& utf8) {
  // A converter is opened on each call. If the C library has no CP1250 support, the open fails and
  // the function returns false, which the caller treats as a byte to skip.
  iconv_t cd = iconv_open("UTF-8", "CP1250");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  // iconv returns (size_t)-1 for a byte it rejects, so an undefined byte yields false and no
  // output.
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1);
  iconv_close(cd);
  // op has advanced past the bytes written, so op - out is the UTF-8 length.
  if (ok) utf8.assign(out, static_cast<size_t>(op - out));
  return ok;
}
}  // namespace

TEST(Cp1250, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // All 256 bytes are covered, including undefined ones, which decode to the C1 control of the
  // same number and encode back to that byte.
  EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
}

TEST(Cp1250, DefinedBytesAgreeWithTheCLibrary) {
  int checked = 0;
  for (int b = 0x80; b < 256; ++b) {
    std::string ref;
    if (!IconvDecode(static_cast<unsigned char>(b), ref)) continue;
    EXPECT_EQ(Cp1250ToUtf8(std::string(1, static_cast<char>(b))), ref) << std::hex << b;
    ++checked;
  }
  // When nothing converted, the reference converter is absent, so the count check below would be
  // meaningless.
  if (checked == 0) GTEST_SKIP() << "no CP1250 converter in the C library";
  // The expected number of high bytes the reference defines; the undefined bytes listed in the
  // next test are skipped by the loop.
  EXPECT_EQ(checked, 123);
}

TEST(Cp1250, KnownLettersAndUndefinedBytes) {
  struct Case {
    unsigned char byte;
    char32_t cp;
  } cases[] = {{0x80, 0x20AC}, {0x8A, 0x0160}, {0x9E, 0x017E}, {0xC8, 0x010C}, {0xE8, 0x010D},
               {0xF9, 0x016F}, {0xFF, 0x02D9}, {0xA0, 0x00A0}, {0x81, 0x81},   {0x83, 0x83},
               {0x88, 0x88},   {0x90, 0x90},   {0x98, 0x98}};
  for (const auto& c : cases) EXPECT_EQ(Cp1250ToCodePoint(c.byte), c.cp) << int(c.byte);
  EXPECT_EQ(Cp1250ToUtf8("\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2"), "Žluťoučký kůň");
}

TEST(Cp1250, UnmappableAndMalformedEncodeAsQuestionMark) {
  struct Case {
    const char* utf8;
    const char* bytes;
  } cases[] = {
      {"Žluťoučký", "\x8Elu\x9Dou\xE8k\xFD"},
      {"Ω", "?"},               // Greek: no byte
      {"a😀b", "a?b"},           // outside the BMP
      {"\xC3", "?"},            // truncated sequence
      {"\x80x", "?x"},          // stray continuation byte
      {"\xED\xA0\x80", "???"},  // encoded surrogate
      {"\xC0\xAF", "??"},       // overlong
      {"\xC2\x80", "?"},        // U+0080 is not the euro's byte
      {"\xC2\x81", "\x81"},     // undefined byte's C1 control comes back
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1250(c.utf8), c.bytes) << c.utf8;
}
